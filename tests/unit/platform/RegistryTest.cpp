/*
 * Tests TRegistry, a registry-like settings store kept as a text file in regedit export format,
 * found through the SettingsStoreTest fixture's file_ inside its temporary home_. Each test drives
 * the store through OpenKey, Write*, Read* and the key calls, then checks the file's exact text,
 * its permissions and the aside copies it leaves of damaged files. ParseStoreText and
 * FormatStoreText serve as the reference reader and writer: they say whether text is damaged and
 * give the canonical form it should be rewritten to. Failure cases cover what cannot be made, read
 * or locked, and check the file is left unchanged. The last tests build an in-memory
 * HKEY_LOCAL_MACHINE tree and install it through SetLocalMachineProvider, which the fixture resets
 * afterwards.
 */
#include "platform/Registry.h"

#include "SettingsStore.h"
#include "TestEnvironment.h"
#include "link/Codepage.h"
#include "link/StoreFormat.h"

#include <gtest/gtest.h>

#include <array>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using pylox::test::ReadFile;

namespace {

// Absolute because of the leading backslash. Paths without it resolve against the currently open
// key, as the key-navigation test shows.
const std::string kConfig = "\\SOFTWARE\\Orvex\\Config";

// Creates the parent folders first, so a test can place a file before any TRegistry has made the
// store folder.
void WriteText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Finds aside copies by filename prefix. directory_iterator gives no set order, so callers compare
// counts, sets or a list taken earlier.
std::vector<fs::path> DamagedCopies(const fs::path& folder) {
    std::vector<fs::path> copies;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("registry.reg.damaged-"))
            copies.push_back(entry.path());
    }
    return copies;
}

using RegistryTest = pylox::test::SettingsStoreTest;

// The whole file is checked. Every ancestor key gets its own section even with no values, and each
// section ends with a blank line. Dwords take eight hex digits (10 gives 0000000a, -1 gives
// ffffffff), binary data is comma-separated hex, and the default value is @.
TEST_F(RegistryTest, StoreFileIsARegeditExportInThePrivateConfigFolder) {
    EXPECT_EQ(file_, home_.path() / "Orvex" / "registry.reg");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 10);
    // In the file, each backslash and double quote of this value gains a backslash in front of it.
    reg.WriteString("Path", "C:\\Programmi\\\"Pylox\"");
    const std::array<std::uint8_t, 3> bytes = {0x1a, 0x01, 0xff};
    reg.WriteBinaryData("Ut1", bytes.data(), 3);
    reg.WriteInteger("Negative", -1);
    ASSERT_TRUE(reg.OpenKey("Pylox V2", true));
    reg.WriteString("", "default");

    EXPECT_EQ(ReadFile(file_), "Windows Registry Editor Version 5.00\n"
                               "\n"
                               "[HKEY_CURRENT_USER]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex]\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config]\n"
                               "\"Comm Port\"=dword:0000000a\n"
                               "\"Path\"=\"C:\\\\Programmi\\\\\\\"Pylox\\\"\"\n"
                               "\"Ut1\"=hex:1a,01,ff\n"
                               "\"Negative\"=dword:ffffffff\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Pylox V2]\n"
                               "@=\"default\"\n"
                               "\n");

    // The store file is private to its owner (0600) and so is its folder (0700).
    struct stat info {};
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(file_.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // The temporary file of the atomic write is gone.
    EXPECT_FALSE(fs::exists(file_.string() + ".tmp"));
}

TEST_F(RegistryTest, FileStaysPrivateWhateverTheUmask) {
    // With umask 0, default creation modes would not be narrowed, so the 0600 can only come from
    // the store setting it itself. The umask is restored before the assertions.
    mode_t old = umask(0);
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 1);
    umask(old);
    struct stat info {};
    ASSERT_EQ(stat(file_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(RegistryTest, TextsKeepEveryWindows1252Byte) {
    // Every byte from 1 to 255. Zero is left out, since strings end at their first zero.
    std::string all;
    for (int byte = 1; byte < 256; ++byte)
        all.push_back(static_cast<char>(byte));
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteString("All", all);
    // Windows-1252 bytes in a name and a value. 0x80 is the euro sign and 0xE8 is e with a grave
    // accent. 0x81 is unassigned and comes out as U+0081.
    reg.WriteString("Euro \x80 \xE8", "\x80\xE8\x81");
    EXPECT_EQ(reg.ReadString("All"), all);
    EXPECT_EQ(reg.ReadString("Euro \x80 \xE8"), "\x80\xE8\x81");
    // The file is UTF-8: each byte stands as its character.
    const std::string text = ReadFile(file_);
    EXPECT_NE(text.find("\"Euro \u20AC \u00E8\"=\"\u20AC\u00E8\u0081\"\n"), std::string::npos);
}

TEST_F(RegistryTest, HandWrittenFilesInRegeditSpellingRead) {
    // Hand-written spelling: a UTF-8 BOM, CRLF line ends, a comment line, mixed-case key and type,
    // spaces around the equals sign, upper-case hex, hex continued over lines ending in a
    // backslash, and a repeated name.
    WriteText(file_, "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n"
                     "\r\n"
                     "; written by hand\r\n"
                     "[HKEY_CURRENT_USER\\Software\\Orvex\\Config]\r\n"
                     "\"Comm Port\" = DWORD:0000000C\r\n"
                     "\"Ut1\"=hex:01,02,\\\r\n"
                     "  03,0A,\\\r\n"
                     "  ff\r\n"
                     "\"Name\"=\"C:\\\\x\"\r\n"
                     "\"Name\"=\"last one wins\"\r\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false));
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 12);
    std::array<std::uint8_t, 8> bytes{};
    // Returns the 5 bytes stored and fills only those, leaving the rest of the buffer zero.
    ASSERT_EQ(reg.ReadBinaryData("Ut1", bytes.data(), 8), 5);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 8>{1, 2, 3, 10, 255, 0, 0, 0}));
    EXPECT_EQ(reg.ReadString("Name"), "last one wins");
    // Names come in file order, and the repeated Name keeps its first position while taking its
    // last value.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Comm Port", "Ut1", "Name"}));

    // A clean file is not kept aside when it is rewritten.
    reg.WriteInteger("Comm Port", 2);
    // A file that parsed without damage is rewritten with no aside copy.
    EXPECT_TRUE(DamagedCopies(file_.parent_path()).empty());
    EXPECT_EQ(reg.ReadString("Name"), "last one wins");
}

// The same file in every spelling regedit and editors give it.
TEST_F(RegistryTest, FilesReadInUtf8AndInRegeditsUtf16WithEitherLineEnd) {
    const std::u16string text = u"Windows Registry Editor Version 5.00\n"
                                u"\n"
                                u"[HKEY_CURRENT_USER\\Software\\Orvex\\Config]\n"
                                u"\"Comm Port\"=dword:0000000c\n"
                                u"\"Ut1\"=hex:01,02,\\\n"
                                u"  03\n"
                                u"\"Caf\u00e9\"=\"\u20ac 5\"\n"
                                u"\n";
    // UTF-16LE with the BOM FF FE, low byte of each code unit first. Every character here fits in
    // one code unit.
    const auto utf16 = [](const std::u16string& lines) {
        std::string bytes("\xFF\xFE");
        for (char16_t c : lines) {
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>(c >> 8);
        }
        return bytes;
    };
    // The same text with every LF turned into CRLF.
    std::u16string crlf;
    for (char16_t c : text)
        crlf += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
    const struct {
        const char* name;
        std::string bytes;
        bool damaged;
    } cases[] = {
        {"UTF-8, LF", Utf8OfUtf16(text), false},
        {"UTF-8 with BOM, CRLF", "\xEF\xBB\xBF" + Utf8OfUtf16(crlf), false},
        {"UTF-16LE with BOM, CRLF (regedit /e)", utf16(crlf), false},
        {"UTF-16LE with BOM, LF", utf16(text), false},
        {"UTF-16LE cut in the middle of a character", utf16(text) + "\x41", true},
    };
    // The canonical form every spelling must parse to.
    const std::string expected = FormatStoreText(ParseStoreText(Utf8OfUtf16(text)));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at the opposite of the expected result, so the check proves ParseStoreText set
        // the flag either way.
        bool damaged = !c.damaged;
        EXPECT_EQ(FormatStoreText(ParseStoreText(c.bytes, &damaged)), expected);
        EXPECT_EQ(damaged, c.damaged);

        WriteText(file_, c.bytes);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kConfig, false));
        EXPECT_EQ(reg.ReadInteger("Comm Port"), 12);
        // Names compare without regard to case. "caf\xC9" is cafÉ in Windows-1252 and finds Café,
        // whose euro value reads back as byte 0x80.
        EXPECT_EQ(reg.ReadString("caf\xC9"), "\x80 5");
        std::array<std::uint8_t, 3> bytes{};
        EXPECT_EQ(reg.ReadBinaryData("Ut1", bytes.data(), 3), 3);
        // Rewritten in the program's own format, the values unchanged.
        reg.WriteInteger("Comm Port", 13);
        std::string rewritten = expected;
        // The write should change only Comm Port, from 0000000c to 0000000d.
        rewritten.replace(rewritten.find("0000000c"), 8, "0000000d");
        EXPECT_EQ(ReadFile(file_), FormatStoreText(ParseStoreText(rewritten)));
        // Only the damaged spelling is kept aside. The copies are removed so the next case counts
        // from zero.
        EXPECT_EQ(DamagedCopies(file_.parent_path()).size(), c.damaged ? 1u : 0u);
        for (const fs::path& copy : DamagedCopies(file_.parent_path()))
            fs::remove(copy);
    }
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 3);

    TRegistry other;
    // A second TRegistry opens the same key in another case. Both work on the one file, so a write
    // through either is seen by the other.
    ASSERT_TRUE(other.OpenKey("\\software\\ORVEX\\config", true));
    EXPECT_EQ(other.ReadInteger("COMM PORT"), 3);
    other.WriteInteger("comm port", 4);
    ASSERT_TRUE(other.OpenKey("\\Software\\Orvex\\CONFIG\\Pylox V2", true));

    EXPECT_EQ(reg.ReadInteger("Comm Port"), 4);
    const std::string text = ReadFile(file_);
    EXPECT_NE(
        text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config]\n\"Comm Port\"=dword:00000004"),
        std::string::npos)
        << text;
    // First spellings stay. There is no "comm port", and no section spelled Software, even for the
    // subkey created through the other spelling.
    EXPECT_EQ(text.find("comm port"), std::string::npos) << text;
    EXPECT_EQ(text.find("[HKEY_CURRENT_USER\\Software"), std::string::npos) << text;
    EXPECT_NE(text.find("[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Pylox V2]"),
              std::string::npos)
        << text;
}

TEST_F(RegistryTest, ReadsRaiseTypeErrorsWhereTheValueDoesNotFit) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Number", 5);
    reg.WriteString("Text", "5");
    const std::array<std::uint8_t, 4> four = {1, 2, 3, 4};
    reg.WriteBinaryData("Bytes", four.data(), 4);

    std::array<std::uint8_t, 4> buffer{};
    // Integer and binary reads throw on a missing value and on any value of another type. Binary
    // reads also throw when the buffer is smaller than the data (3 < 4).
    EXPECT_THROW(reg.ReadInteger("Missing"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Text"), ERegistryException);
    EXPECT_THROW(reg.ReadInteger("Bytes"), ERegistryException);
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
    EXPECT_THROW(reg.ReadString("Bytes"), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData("Number", buffer.data(), 4), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData("Text", buffer.data(), 4), ERegistryException);
    EXPECT_THROW(reg.ReadBinaryData("Bytes", buffer.data(), 3), ERegistryException);

    // A missing value reads as an empty string or as 0 bytes, without an exception.
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_EQ(reg.ReadBinaryData("Missing", buffer.data(), 4), 0);
    EXPECT_EQ(reg.ReadBinaryData("Bytes", buffer.data(), 4), 4);
    EXPECT_EQ(buffer, four);
    EXPECT_EQ(reg.ReadInteger("Number"), 5);
    EXPECT_EQ(reg.ReadString("Text"), "5");
}

TEST_F(RegistryTest, StringsEndAtTheirFirstZero) {
    // hex(1) and hex(2) hold UTF-16LE strings. 65,00,6e,00 is "en", and the 00,00 after it ends
    // the string, so the x is dropped.
    WriteText(file_, "Windows Registry Editor Version 5.00\n\n"
                     "[HKEY_CURRENT_USER\\Lang]\n"
                     "\"Language\"=hex(1):65,00,6e,00,00,00,78,00,00,00\n"
                     "\"Expand\"=hex(2):64,00,65,00,00,00\n");
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("\\Lang", false));
    EXPECT_EQ(reg.ReadString("Language"), "en");
    EXPECT_EQ(reg.ReadString("Expand"), "de");
}

TEST_F(RegistryTest, KeysOpenRelativeOrAbsoluteAndCreateOnlyWhenAsked) {
    TRegistry reg;
    // No file and no create flag: OpenKey fails, nothing is written, and with no key open both
    // reads and writes throw.
    EXPECT_FALSE(reg.OpenKey(kConfig, false));
    EXPECT_FALSE(fs::exists(file_)) << "opening must not write";
    EXPECT_THROW(reg.ReadString("x"), ERegistryException);
    EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);

    ASSERT_TRUE(reg.CreateKey(kConfig));
    EXPECT_THROW(reg.ReadString("x"), ERegistryException) << "CreateKey leaves no key open";
    ASSERT_TRUE(reg.OpenKey("SOFTWARE", false));
    // A trailing backslash is ignored, and the path resolves against SOFTWARE, the key just
    // opened.
    ASSERT_TRUE(reg.OpenKey("Orvex\\", false));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Orvex");
    EXPECT_TRUE(reg.HasSubKeys());
    // CreateKey resolves relative to the open key and leaves the current path as it was.
    ASSERT_TRUE(reg.CreateKey("Second"));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Orvex");
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<std::string>{"Config", "Second"}));
    ASSERT_TRUE(reg.OpenKey("Config", false));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Orvex\\Config");
    EXPECT_FALSE(reg.HasSubKeys());
    EXPECT_FALSE(reg.OpenKey("Orvex", false)) << "relative to the open key";
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\Orvex\\Second", false));
    EXPECT_EQ(reg.CurrentPath(), "SOFTWARE\\Orvex\\Second");

    // "B" names the same value as "b", so it overwrites it and the first spelling "b" is kept. A
    // second delete of the same value returns false.
    reg.WriteString("b", "2");
    reg.WriteString("a", "1");
    reg.WriteString("B", "3");
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(reg.ValueExists("A"));
    EXPECT_TRUE(reg.DeleteValue("A"));
    EXPECT_FALSE(reg.DeleteValue("a"));
    EXPECT_FALSE(reg.ValueExists("a"));
    EXPECT_EQ(reg.ReadString("b"), "3");
}

TEST_F(RegistryTest, ReadOnlyKeysRefuseWrites) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteString("Language", "en");
    // After OpenKeyReadOnly, writes throw and deletes return false, leaving the value as it was.
    ASSERT_TRUE(reg.OpenKeyReadOnly(kConfig));
    EXPECT_THROW(reg.WriteString("Language", "de"), ERegistryException);
    EXPECT_FALSE(reg.DeleteValue("Language"));
    EXPECT_EQ(reg.ReadString("Language"), "en");

    // A registry built with KEY_READ makes even OpenKey read-only.
    TRegistry reader(KEY_READ);
    ASSERT_TRUE(reader.OpenKey(kConfig, false));
    EXPECT_THROW(reader.WriteInteger("Comm Port", 1), ERegistryException);
    EXPECT_FALSE(reader.ValueExists("Comm Port"));
}

TEST_F(RegistryTest, AStoreFolderThatCannotBeMadeFailsQuietly) {
    // A plain file where the store folder should be. Opening with create and CreateKey fail by
    // returning false, and the file is left untouched.
    WriteText(home_.path() / "Orvex", "a file where the folder should be");
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey(kConfig, true));
    EXPECT_FALSE(reg.CreateKey(kConfig));
    EXPECT_FALSE(reg.OpenKey(kConfig, false));
    EXPECT_EQ(ReadFile(home_.path() / "Orvex"), "a file where the folder should be");
}

TEST_F(RegistryTest, WritesThatCannotReachTheFileRaiseAndChangeNothing) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 3);
    const std::string before = ReadFile(file_);
    // A folder in place of the lock file: no process, not even root, can lock it.
    fs::create_directory(file_.string() + ".lock.new");
    fs::remove(file_.string() + ".lock");
    fs::rename(file_.string() + ".lock.new", file_.string() + ".lock");

    // Every change fails: the write throws, delete and create return false. Reads still see 3 and
    // the file is byte for byte as before.
    EXPECT_THROW(reg.WriteInteger("Comm Port", 4), ERegistryException);
    EXPECT_FALSE(reg.DeleteValue("Comm Port"));
    EXPECT_FALSE(reg.CreateKey("Sub"));
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 3);
    EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(RegistryTest, AFileThatCannotBeReadIsNeverReplaced) {
    // A folder where the file should be: reading fails for every user.
    fs::create_directories(file_ / "inside");
    TRegistry reg;
    // Both calls fail, and the folder in the file's place, with its contents, stays.
    EXPECT_FALSE(reg.OpenKey(kConfig, true));
    EXPECT_FALSE(reg.CreateKey(kConfig));
    EXPECT_TRUE(fs::is_directory(file_ / "inside"));
}

TEST_F(RegistryTest, ADamagedFileLosesOnlyItsUnreadableValuesAndIsKeptAside) {
    // Damage of several kinds: a malformed dword; hex continued into invalid UTF-8; hex continued
    // straight into the next value; a name with an invalid UTF-8 byte; an unclosed quote; a
    // garbage line; a section of another hive; and a deletion marker.
    const std::string damaged = "Windows Registry Editor Version 5.00\n"
                                "\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config]\n"
                                "\"Comm Port\"=dword:00000007\n"
                                "\"Bad number\"=dword:12345678xyz\n"
                                "\"Ut1\"=hex:01,02,03\n"
                                "\"Cut short\"=hex:01,02,\\\n"
                                "\xC3\x28\n"
                                "\"Cut before the next value\"=hex:0a,\\\n"
                                "\"Follows\"=dword:00000001\n"
                                "\"Bad utf8 \xff\"=\"x\"\n"
                                "\"Unclosed\"=\"abc\n"
                                "garbage line\n"
                                "\"Kept\"=\"yes\"\n"
                                "[HKEY_LOCAL_MACHINE\\Elsewhere]\n"
                                "\"Foreign\"=\"no\"\n"
                                "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config\\Pylox V2]\n"
                                "\"Language\"=\"en\"\n"
                                "\"Deleted\"=-\n";
    WriteText(file_, damaged);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false));
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 7);
    EXPECT_EQ(reg.ReadString("Kept"), "yes");
    std::array<std::uint8_t, 3> bytes{};
    EXPECT_EQ(reg.ReadBinaryData("Ut1", bytes.data(), 3), 3);
    // Only these four survive in Config. Follows is kept although the cut-short continuation ran
    // into it.
    EXPECT_EQ(reg.GetValueNames(),
              (std::vector<std::string>{"Comm Port", "Ut1", "Follows", "Kept"}));
    EXPECT_EQ(ReadFile(file_), damaged) << "reading changes nothing";
    EXPECT_TRUE(DamagedCopies(file_.parent_path()).empty());

    // The first write keeps the damaged original aside as a private copy, then rewrites the file
    // in sound form.
    reg.WriteInteger("Comm Port", 8);
    auto copies = DamagedCopies(file_.parent_path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(copies[0]), damaged);
    struct stat info {};
    ASSERT_EQ(stat(copies[0].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    bool stillDamaged = true;
    ParseStoreText(ReadFile(file_), &stillDamaged);
    EXPECT_FALSE(stillDamaged);
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 8);
    EXPECT_EQ(reg.ReadString("Kept"), "yes");
    ASSERT_TRUE(reg.OpenKey("Pylox V2", false));
    // The subkey keeps Language. The value deleted with "=-" is not there.
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Language"}));

    // Once rewritten the file is sound: later writes keep nothing more aside.
    reg.WriteString("Language", "de");
    EXPECT_EQ(DamagedCopies(file_.parent_path()).size(), 1u);
}

TEST_F(RegistryTest, ADamagedFileIsKeptAsideOnceHoweverOftenItsRewriteFails) {
    const std::string damaged = "not a registry file\n";
    WriteText(file_, damaged);
    // A folder where the temporary file goes: every rewrite fails after the copy.
    fs::create_directories(file_.string() + ".tmp/inside");
    TRegistry reg;
    // "\\" opens the root key, which is enough for a damaged file with no sections.
    ASSERT_TRUE(reg.OpenKey("\\", false));
    for (int round = 0; round < 3; ++round)
        EXPECT_THROW(reg.WriteInteger("Round", round), ERegistryException);
    EXPECT_EQ(ReadFile(file_), damaged);
    auto copies = DamagedCopies(file_.parent_path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(ReadFile(copies[0]), damaged);

    // With the temporary path free again the rewrite succeeds, and the copy made before is the
    // only one.
    fs::remove_all(file_.string() + ".tmp");
    reg.WriteInteger("Round", 3);
    EXPECT_EQ(reg.ReadInteger("Round"), 3);
    EXPECT_EQ(DamagedCopies(file_.parent_path()), copies);
}

TEST_F(RegistryTest, EachDamagedFileGetsAnAsideCopyOfItsOwn) {
    TRegistry reg;
    for (int round = 0; round < 2; ++round) {
        // A different damaged text each round, so the second file is not the one already kept
        // aside.
        WriteText(file_, "not a registry file " + std::to_string(round) + "\n");
        ASSERT_TRUE(reg.OpenKey(kConfig, true));
        reg.WriteInteger("Round", round);
    }
    auto copies = DamagedCopies(file_.parent_path());
    ASSERT_EQ(copies.size(), 2u);
    std::set<std::string> texts;
    for (const auto& copy : copies)
        texts.insert(ReadFile(copy));
    // Compared as a set because directory order is unspecified.
    EXPECT_EQ(texts, (std::set<std::string>{"not a registry file 0\n", "not a registry file 1\n"}));
}

TEST_F(RegistryTest, OnlyARegularFileIsOpenedAndNothingBlocks) {
    const struct {
        const char* name;
        std::function<void()> make;
    } cases[] = {
        {"a FIFO", [this] { ASSERT_EQ(::mkfifo(file_.c_str(), 0600), 0); }},
        {"a link to a device that never ends", [this] { fs::create_symlink("/dev/zero", file_); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(file_.parent_path());
        c.make();
        TRegistry reg;
        EXPECT_FALSE(reg.OpenKey(kConfig, true));
        ASSERT_NE(reg.LastError(), nullptr);
        // The store refuses by type with NotRegularFile and names the store file's path.
        EXPECT_EQ(reg.LastError()->Fault(), TStoreFault::NotRegularFile);
        EXPECT_EQ(reg.LastError()->Path(), file_.string());
        EXPECT_FALSE(reg.CreateKey(kConfig));
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(file_))) << "left as it was";
        fs::remove(file_);
    }
}

TEST_F(RegistryTest, ASymbolicLinkStaysAndItsTargetIsReplaced) {
    const fs::path target = home_.path() / "elsewhere" / "settings.reg";
    fs::create_directories(file_.parent_path());
    // A relative link into another folder. The first round it dangles; the second round its target
    // exists.
    fs::create_symlink("../elsewhere/settings.reg", file_);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "a dangling link" : "a link to the file");
        fs::create_directories(target.parent_path());
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kConfig, true));
        reg.WriteInteger("Comm Port", round);
        // The link itself is kept, while the target gets the new content, private permissions and
        // no temporary file beside it.
        EXPECT_EQ(fs::read_symlink(file_), "../elsewhere/settings.reg");
        EXPECT_NE(ReadFile(target).find("\"Comm Port\"=dword:0000000" + std::to_string(round)),
                  std::string::npos);
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(reg.ReadInteger("Comm Port"), round);
        EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    }
}

TEST_F(RegistryTest, AHeldLockIsWaitedForAWhileThenTheChangeFailsWithNothingWritten) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 3);
    const std::string before = ReadFile(file_);
    // Held as by an instance stopped in the middle of a save.
    const int held = ::open((file_.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    try {
        reg.WriteInteger("Comm Port", 4);
        ADD_FAILURE() << "the write did not fail";
    } catch (const ERegistryException& e) {
        // The fault reports the store file's path, not the lock file's.
        EXPECT_EQ(e.Fault(), TStoreFault::Locked);
        EXPECT_EQ(e.Path(), file_.string());
    }
    // CreateKey reports the same fault through LastError instead of throwing.
    EXPECT_FALSE(reg.CreateKey("Sub"));
    ASSERT_NE(reg.LastError(), nullptr);
    EXPECT_EQ(reg.LastError()->Fault(), TStoreFault::Locked);
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 3) << "reading needs no lock";
    EXPECT_EQ(ReadFile(file_), before);

    ::close(held);
    // Once the lock is released, writes succeed again and LastError returns to null.
    reg.WriteInteger("Comm Port", 4);
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 4);
    EXPECT_TRUE(reg.CreateKey("Sub"));
    EXPECT_EQ(reg.LastError(), nullptr);
}

TEST_F(RegistryTest, AnUpdateStoresItsWritesTogetherOrNotAtAll) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, true));
    reg.WriteInteger("Comm Port", 1);
    // Between BeginUpdate and EndUpdate, writes are held back. Reads see the stored values until
    // EndUpdate stores them all at once.
    reg.BeginUpdate();
    reg.WriteInteger("Comm Port", 2);
    reg.WriteString("Name", "new");
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 1) << "not yet stored";
    EXPECT_FALSE(reg.ValueExists("Name"));
    reg.EndUpdate();
    EXPECT_EQ(reg.ReadInteger("Comm Port"), 2);
    EXPECT_EQ(reg.ReadString("Name"), "new");

    const std::string before = ReadFile(file_);
    reg.BeginUpdate();
    reg.WriteInteger("Comm Port", 3);
    reg.WriteString("Name", "newer");
    // A folder as the lock makes EndUpdate fail, and none of the batch reaches the file.
    fs::remove(file_.string() + ".lock");
    fs::create_directory(file_.string() + ".lock");
    EXPECT_THROW(reg.EndUpdate(), ERegistryException);
    EXPECT_EQ(ReadFile(file_), before);
    fs::remove(file_.string() + ".lock");
    reg.EndUpdate(); // nothing left over from the failed update
    EXPECT_EQ(ReadFile(file_), before);
}

TEST_F(RegistryTest, ConcurrentProcessesLoseNoValueAndReadersSeeWholeFiles) {
    // Each writer reopens the key before every write and creates a subkey at i = 0, 10, ..., 50.
    // Two writers must lose none of each other's values.
    constexpr int kWrites = 60;
    auto writer = [](const std::string& prefix) {
        return [prefix] {
            TRegistry reg;
            for (int i = 0; i < kWrites; ++i) {
                if (!reg.OpenKey(kConfig, true))
                    return false;
                reg.WriteInteger(prefix + std::to_string(i), i);
                if (i % 10 == 0 && !reg.CreateKey(prefix + "Key" + std::to_string(i)))
                    return false;
            }
            return true;
        };
    };
    const std::string path = file_.string();
    // The reader stops once A's last value appears in the file.
    const std::string last = "\"A" + std::to_string(kWrites - 1) + "\"=";
    auto reader = [path, last] {
        // Every file seen while the writers run is whole and sound: once there, it
        // is never missing, empty or cut short.
        bool seen = false;
        for (int i = 0; i < 200000; ++i) {
            bool damaged = true;
            const std::string text = ReadFile(path);
            ParseStoreText(text, &damaged);
            if (damaged || (seen && text.empty()))
                return false;
            seen = seen || !text.empty();
            if (text.find(last) != std::string::npos)
                return true;
        }
        return true;
    };
    // RunTogether gives back each function's result, one per function.
    for (const bool ok : pylox::test::RunTogether({writer("A"), writer("B"), reader}))
        EXPECT_TRUE(ok);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false));
    for (const char* prefix : {"A", "B"}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::string name = prefix + std::to_string(i);
            ASSERT_TRUE(reg.ValueExists(name)) << name;
            EXPECT_EQ(reg.ReadInteger(name), i);
        }
    }
    // 6 subkeys per writer, 2 * 60 / 10 = 12 in all, since the A and B names never collide.
    EXPECT_EQ(reg.GetKeyNames().size(), 2u * kWrites / 10);
    EXPECT_TRUE(DamagedCopies(file_.parent_path()).empty());
}

// ---- HKEY_LOCAL_MACHINE ---------------------------------------------------------

class MachineRegistryTest : public testing::Test {
protected:
    // The machine tree: SERIALCOMM with two strings in unsorted order and a dword, and Enum with a
    // USB subkey holding PortName and an empty ACPI subkey. The provider reads machine_ at each
    // call, so replacing machine_ later changes what the next open sees.
    MachineRegistryTest() {
        TRegKey& map = machine_->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"});
        map.SetValue(u"\\Device\\Serial2", TRegValue::String(u"COM3"));
        map.SetValue(u"\\Device\\Serial0", TRegValue::String(u"COM1"));
        map.SetValue(u"Number", TRegValue::Dword(1));
        TRegKey& enumKey = machine_->Create({u"System", u"CurrentControlSet", u"Enum"});
        enumKey.AddSubKey(u"USB")
            .AddSubKey(u"Device Parameters")
            .SetValue(u"PortName", TRegValue::String(u"COM3"));
        enumKey.AddSubKey(u"ACPI");
        SetLocalMachineProvider([this] { return machine_; });
    }
    // The provider is reset so later tests see no machine tree.
    ~MachineRegistryTest() override { SetLocalMachineProvider({}); }

    std::shared_ptr<TRegKey> machine_ = std::make_shared<TRegKey>();
};

TEST_F(MachineRegistryTest, IsAReadOnlyViewOfTheGivenTree) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    // The machine root refuses full-access opens and any creation. Only OpenKeyReadOnly or a
    // KEY_READ registry can open it.
    EXPECT_FALSE(reg.OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", false)) << "full access";
    EXPECT_FALSE(reg.OpenKey("HARDWARE\\NEW", true));
    EXPECT_FALSE(reg.CreateKey("HARDWARE\\NEW"));

    ASSERT_TRUE(reg.OpenKeyReadOnly("HARDWARE\\DEVICEMAP\\SERIALCOMM"));
    // Value names come in insertion order, not sorted, and lookups ignore case.
    EXPECT_EQ(reg.GetValueNames(),
              (std::vector<std::string>{"\\Device\\Serial2", "\\Device\\Serial0", "Number"}));
    EXPECT_EQ(reg.ReadString("\\device\\serial0"), "COM1");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    // Number is a dword, so a string read throws.
    EXPECT_THROW(reg.ReadString("Number"), ERegistryException);
    EXPECT_FALSE(reg.HasSubKeys());
    EXPECT_THROW(reg.WriteString("\\Device\\Serial0", "COM9"), ERegistryException);
    EXPECT_FALSE(reg.DeleteValue("Number"));
    EXPECT_EQ(reg.ReadString("\\Device\\Serial0"), "COM1");

    TRegistry reader(KEY_READ);
    reader.SetRootKey(HKEY_LOCAL_MACHINE);
    // Leading and trailing backslashes are both accepted.
    ASSERT_TRUE(reader.OpenKey("\\System\\CurrentControlSet\\Enum\\", false));
    EXPECT_TRUE(reader.HasSubKeys());
    EXPECT_EQ(reader.GetKeyNames(), (std::vector<std::string>{"USB", "ACPI"}));
    ASSERT_TRUE(reader.OpenKey("\\System\\CurrentControlSet\\Enum\\USB\\Device Parameters", false));
    EXPECT_EQ(reader.ReadString("PortName"), "COM3");
    // ACPI has no Device Parameters subkey.
    EXPECT_FALSE(
        reader.OpenKey("\\System\\CurrentControlSet\\Enum\\ACPI\\Device Parameters", false));
    EXPECT_FALSE(fs::exists(RegistryFilePath())) << "the user's store is not touched";
}

TEST_F(MachineRegistryTest, EachOpenSeesTheTreeAsItIsThen) {
    TRegistry reg(KEY_READ);
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("HARDWARE\\DEVICEMAP\\SERIALCOMM", false));
    auto later = std::make_shared<TRegKey>();
    later->Create({u"HARDWARE", u"DEVICEMAP", u"SERIALCOMM"})
        .SetValue(u"\\Device\\USBSER000", TRegValue::String(u"COM5"));
    // The provider returns the new tree from its next call on.
    machine_ = later;
    // The key already open keeps the tree it was opened on.
    EXPECT_EQ(reg.ReadString("\\Device\\Serial0"), "COM1") << "the open key keeps its view";
    ASSERT_TRUE(reg.OpenKey("\\HARDWARE\\DEVICEMAP\\SERIALCOMM", false));
    EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"\\Device\\USBSER000"}));

    SetLocalMachineProvider({});
    // With no provider the machine is empty, so no key opens.
    EXPECT_FALSE(reg.OpenKey("\\HARDWARE", false)) << "no provider: an empty machine";
}

} // namespace
