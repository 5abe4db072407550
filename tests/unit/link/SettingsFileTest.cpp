// The settings file read without Qt (pylox-ctl's reader) finds what the window's own
// store wrote and leaves out what the window leaves out.
#include "link/Settingsfile.h"
#include "SettingsStore.h"
#include "TestEnvironment.h"
#include "link/Language.h"
#include "link/StoreSchema.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "settings/Opzioni.h"
#include "settings/Recentboards.h"
#include "settings/StoredLanguage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <fstream>

namespace {

using pylox::test::SettingsStoreTest;

class SettingsFile : public SettingsStoreTest {
protected:
    TSettingsFile Read() {
        TSettingsFile file;
        int error = 0;
        EXPECT_TRUE(file.Load(SettingsFilePath(), error)) << std::strerror(error);
        return file;
    }
};

// The PC users as pylox-ctl takes them: the default names translated by the Qt-free
// translator.
TPcConfig Users(const TSettingsFile& file, const TTranslator& translator = TTranslator()) {
    std::array<std::string, 2> names;
    for (std::size_t i = 0; i < names.size(); ++i)
        EXPECT_TRUE(Utf8ToAnsi(translator.Translate(kDefaultUserNameMsgids[i]), names[i]));
    return StoredPcConfig(file.Tree(), names, TPcConfig());
}

TEST_F(SettingsFile, UsersAndRecentBoardsAsTheWindowStoredThem) {
    EXPECT_EQ(SettingsFilePath(), file_.string());
    TPcConfig users = pylox::test::LoadedPcConfig();
    users.UserNames = {"Técnico", "with \"quotes\" \\ and ,", "x"};
    users.Passwords = {"pässword", "", "1234567890123456789"};
    users.CommPort = 5;
    SavePcConfig(users);
    const std::vector<TRecentBoard> boards = {
        {"Magazzino \x80", {TLinkKind::TcpIp, "[::1]:3000", "", 1, kCurrentProtocol}},
        {"Cancello", {TLinkKind::Modem, "", "0212345,,9", 3, kLegacyProtocol}},
        {"Sala", {TLinkKind::Serial, "", "", 7, kCurrentProtocol}},
        {"Hub", {TLinkKind::UdpBroadcast, "127.255.255.255:3001", "", 1, kCurrentProtocol}},
    };
    SaveRecentBoards(boards);

    const TSettingsFile file = Read();
    const TPcConfig read = Users(file);
    EXPECT_EQ(read.UserNames, pylox::test::LoadedPcConfig().UserNames);
    EXPECT_EQ(read.Passwords, pylox::test::LoadedPcConfig().Passwords);
    EXPECT_EQ(read.CommPort, 5);
    EXPECT_EQ(CheckLogon(read, "x", "1234567890123456789"), 3);
    EXPECT_EQ(CheckLogon(read, "x", "123456789012345678"), 0);

    const std::vector<TRecentBoard> recent = StoredRecentBoards(file.Tree());
    const std::vector<TRecentBoard> windows = LoadRecentBoards();
    ASSERT_EQ(recent.size(), windows.size());
    for (std::size_t i = 0; i < recent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recent[i].Name, windows[i].Name);
        EXPECT_TRUE(SameBoard(recent[i].Target, windows[i].Target));
        EXPECT_EQ(recent[i].Target.Protocol, windows[i].Target.Protocol);
    }
    EXPECT_EQ(AnsiToUtf8(recent[0].Name), "Magazzino €");
}

TEST_F(SettingsFile, DamagedOrHandEditedEntriesAreLeftOutAsByTheWindow) {
    std::filesystem::create_directories(file_.parent_path());
    // Written by hand, as a technician or regedit might: letter case, CR LF, a broken
    // line, a kind out of range, a text where a number belongs, a second entry for a
    // board listed already, a cut-off byte list.
    std::ofstream(file_, std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_CURRENT_USER\\software\\ORVEX\\config\\recent boards]\r\n"
        << "\"name1\"=\"First\"\r\n\"KIND1\"=dword:00000003\r\n\"Address1\"=\"h:3000\"\r\n"
        << "\"Protocol1\"=dword:00000001\r\n"
        << "this line is damaged\r\n"
        << "\"Name2\"=\"Kind out of range\"\r\n\"Kind2\"=dword:00000009\r\n"
        << "\"Protocol2\"=dword:00000001\r\n"
        << "\"Name3\"=\"Port as text\"\r\n\"Kind3\"=dword:00000001\r\n"
        << "\"Com Port3\"=\"7\"\r\n\"Protocol3\"=dword:00000000\r\n"
        << "\"Name4\"=\"Same as first\"\r\n\"Kind4\"=dword:00000003\r\n\"Address4\"=\"h\"\r\n"
        << "\"Protocol4\"=dword:00000000\r\n"
        << "\"Name5\"=\"Serial\"\r\n\"Kind5\"=dword:00000001\r\n\"Com Port5\"=dword:00000002\r\n"
        << "\"Protocol5\"=dword:00000000\r\n\"Number5\"=hex:00,\\\r\n"
        << "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config]\r\n"
        << "\"Ut3\"=hex:01,02\r\n";
    const std::vector<TRecentBoard> recent = StoredRecentBoards(Read().Tree());
    const std::vector<TRecentBoard> windows = LoadRecentBoards();
    ASSERT_EQ(recent.size(), windows.size());
    for (std::size_t i = 0; i < recent.size(); ++i)
        EXPECT_EQ(recent[i].Name, windows[i].Name);
    // The cut-off number is missing, so it reads as none: the serial board stays.
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0].Name, "First");
    EXPECT_EQ(recent[1].Name, "Serial");
    // A credential that is not the window's 20-byte blob reads as its default.
    EXPECT_EQ(Users(Read()).UserNames[2], "orvex");
}

TEST_F(SettingsFile, RegeditsOwnUtf16ExportIsRead) {
    std::filesystem::create_directories(file_.parent_path());
    std::filesystem::copy_file(
        std::filesystem::path(PYLOX_SOURCE_DIR) / "tests/unit/settings/regedit-export.reg", file_);
    const TPcConfig users = Users(Read());
    EXPECT_EQ(users.UserNames,
              (std::array<std::string, 3>{"Niccol\xF2 Rossi", "Tecnico Nord", "orvex"}));
    EXPECT_EQ(users.Passwords, (std::array<std::string, 3>{"m4r10!", "nord#2019", "fenla:47"}));
    EXPECT_EQ(users.CommPort, 3);
}

TEST_F(SettingsFile, TheWindowsLanguageAndDefaultUsersAreTheCommandLines) {
    // In each language, before any users are stored, the default users the window's
    // logon takes are those the Qt-free reader gives under the same catalogue.
    const std::string locale = (pylox::test::BinDir() / "locale").string();
    const QStringList folders = CatalogueFolders();
    SetCatalogueFolders({QString::fromStdString(locale)});
    for (const char* code : {"it", "en", "de"}) {
        SCOPED_TRACE(code);
        UseLanguage(QString::fromLatin1(code));
        TTranslator translator;
        std::string problem;
        ASSERT_TRUE(translator.Use(code, {locale}, problem)) << problem;
        EXPECT_EQ(Users(Read(), translator).UserNames, pylox::test::LoadedPcConfig().UserNames);
        // The language the options store is the one the command line takes.
        WriteLanguage(code);
        EXPECT_EQ(StoredLanguageOf(Read().Tree()), code);
    }
    UseLanguage(QStringLiteral("C"));
    SetCatalogueFolders(folders);
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsToldNotTakenForEmpty) {
    std::filesystem::create_directories(file_);
    TSettingsFile file;
    int error = -1;
    EXPECT_FALSE(file.Load(SettingsFilePath(), error));
    EXPECT_EQ(error, 0) << "not a regular file";
}

} // namespace
