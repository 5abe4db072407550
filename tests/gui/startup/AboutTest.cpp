// The About window and the version table it shows, read back from the program file.
#include "StartFixture.h"

#include "CaptionsFit.h"

#include "localization/Zelklocalize.h"
#include "platform/Gettext.h"
#include "platform/VersionInfo.h"

#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>

#include <fstream>

using namespace pylox::test;

namespace {

std::string ThisProgram() {
    // The running test program, in the file system's encoding.
    return QFile::encodeName(TApplication::ExeName()).toStdString();
}

std::filesystem::path Write(const TempDir& dir, const char* name, const std::string& bytes) {
    const auto path = dir.path() / name;
    // Binary mode keeps the bytes unchanged; the temporary stream flushes and closes at the end of
    // the statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

TEST(VersionTable, TheProgramFileCarriesTheItalianWindows1252Table) {
    const std::optional<TFileVersionInfo> info = TFileVersionInfo::Read(ThisProgram());
    ASSERT_TRUE(info);
    // Compared as exactly four raw bytes.
    EXPECT_EQ(info->Query("\\VarFileInfo\\Translation"), std::string("\x10\x04\xE4\x04", 4));
    EXPECT_EQ(info->Query("\\StringFileInfo\\041004E4\\FileVersion"), "1.0.4.1");
    // A path without the leading backslash is accepted as well.
    EXPECT_EQ(info->Query("StringFileInfo\\041004E4\\ProductVersion"), "1.0.0.0");
    for (const char* name : {"CompanyName", "FileDescription", "InternalName", "LegalCopyright",
                             "LegalTrademarks", "ProductName", "Comments"})
        EXPECT_TRUE(info->Query(std::string("StringFileInfo\\041004E4\\") + name)) << name;
    EXPECT_FALSE(info->Query("StringFileInfo\\040904E4\\FileVersion"));

    EXPECT_EQ(GetVersionValue("FileVersion"), "1.0.4.1");
    EXPECT_EQ(GetVersionValue("ProductVersion"), "1.0.0.0");
    // A name missing from the table gives an empty string.
    EXPECT_EQ(GetVersionValue("NoSuchValue"), "");
}

TEST(VersionTable, AnotherTableInTheFileIsReadAsItIs) {
    TempDir dir;
    std::string program = ReadFile(ThisProgram());
    const std::string value = std::string("FileVersion\x07\x00", 13) + "1.0.4.1";
    const std::size_t at = program.find(value);
    ASSERT_NE(at, std::string::npos);
    // Same-length text replaces only the seven value bytes, so the rest of the file keeps its
    // layout.
    program.replace(at + 13, 7, "9.8.7.6");
    const auto info = TFileVersionInfo::Read(Write(dir, "patched", program).string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->Query("StringFileInfo\\041004E4\\FileVersion"), "9.8.7.6");
}

TEST(VersionTable, FilesWithoutAReadableTableGiveNone) {
    TempDir dir;
    const std::string program = ReadFile(ThisProgram());
    std::string overlong = program;
    // A value length running past the end of the section. The name is looked up
    // with its value: the name alone stands in this test's own literals too.
    const std::size_t at = overlong.find(std::string("FileVersion\x07\x00", 13) + "1.0.4.1");
    ASSERT_NE(at, std::string::npos);
    // The two bytes right after the 11-character name.
    overlong[at + 11] = '\xFF';
    overlong[at + 12] = '\x7F';
    const struct {
        const char* what;
        std::string path;
    } cases[] = {
        {"missing file", (dir.path() / "none").string()},
        {"a program without a table", (BinDir() / "pylox-board").string()},
        {"not a program", Write(dir, "text", "PYLOXVER is not enough").string()},
        {"a program cut short",
         Write(dir, "short", program.substr(0, program.size() / 2)).string()},
        {"an ELF header alone", Write(dir, "header", program.substr(0, 64)).string()},
        {"a damaged table", Write(dir, "damaged", overlong).string()},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(TFileVersionInfo::Read(c.path)) << c.what;
    // 8 magic bytes, 2 length bytes and "ab" make 12, but the length asks for 3 value bytes where
    // only 2 remain.
    EXPECT_FALSE(TFileVersionInfo::Parse(std::string("PYLOXVER\x03\x00"
                                                     "ab",
                                                     12)));
    // The magic cut short by one character.
    EXPECT_FALSE(TFileVersionInfo::Parse("PYLOXVE"));
    // 17 bytes: magic, a one-byte name, a one-byte value, each after two length bytes, then three
    // zero bytes, which are accepted as padding.
    const auto padded =
        TFileVersionInfo::Parse(std::string("PYLOXVER\x01\x00k\x01\x00v\0\0\0", 17));
    ASSERT_TRUE(padded);
    EXPECT_EQ(padded->Query("k"), "v");
}

using About = AllWindows;

TEST_F(About, FromTheStartWindowItShowsTheVersionAndNoFirmware) {
    // Stale texts are set first, so the checks show the version taken from the table and the
    // firmware label blanked.
    AboutFrm->Version->setText("stale");
    AboutFrm->FirmwareLb->setText("1.2.3.4");
    WhenVisible("AboutFrm", [&](QWidget*) {
        EXPECT_EQ(AboutFrm->Version->text(), "1.0.4.1");
        EXPECT_EQ(AboutFrm->FirmwareLb->text(), " ");
        EXPECT_EQ(AboutFrm->Label2->text(), "Sw Pylox version:");
        EXPECT_EQ(AboutFrm->ProductName->text().toStdString(), GetVersionValue("ProductName"));
        EXPECT_EQ(AboutFrm->CompanyName->text().toStdString(), GetVersionValue("CompanyName"));
        EXPECT_EQ(AboutFrm->Copyright->text().toStdString(), GetVersionValue("LegalCopyright"));
        EXPECT_FALSE(AboutFrm->ProgramIcon->pixmap().isNull());
        EXPECT_EQ(AboutFrm->Image3->size(), QSize(75, 30));
        AboutFrm->OKButton->click();
    });
    // The start window's menu item opens it; OKButton hides it again.
    StartFrm->Abaut1->trigger();
    ASSERT_FALSE(AboutFrm->isVisible());
}

TEST_F(About, ExecuteShowsTheFirmwareAndReturnsHowItWasClosed) {
    WhenVisible("AboutFrm", [](QWidget*) { AboutFrm->OKButton->click(); });
    EXPECT_EQ(AboutFrm->Execute(0x01000108), mrOk);
    EXPECT_EQ(AboutFrm->FirmwareLb->text(), "1.0.1.8");
    WhenVisible("AboutFrm", [](QWidget*) { AboutFrm->close(); });
    EXPECT_EQ(AboutFrm->Execute(0x0A0B0C0D), mrCancel);
    EXPECT_EQ(AboutFrm->FirmwareLb->text(), "10.11.12.13");
    // Esc closes it as its close box does.
    WhenVisible("AboutFrm", [](QWidget*) { PressKey(Qt::Key_Escape); });
    // Esc gives mrCancel, the same as the close box; only OK gives mrOk.
    EXPECT_EQ(AboutFrm->Execute(0), mrCancel);
}

TEST_F(About, ALongerVersionShowsWholeWithoutChangingTheWindow) {
    SetCatalogueFolders({ShippedLocale()});
    for (const char* code : {"it", "en", "de"}) {
        SCOPED_TRACE(code);
        UseLanguage(code);
        TranslateAllForms();
        // A long version alternates with the design's own; the window and the panel must keep
        // their sizes, and the label must stay inside the panel with a margin of 8.
        for (const char* version : {"10.20.300.4000", "1.0.4.1"}) {
            SCOPED_TRACE(version);
            AboutFrm->ShowVersion(version);
            EXPECT_EQ(AboutFrm->Version->text(), version);
            EXPECT_EQ(ClippedCaptions(AboutFrm), QStringList{});
            EXPECT_FALSE(AboutFrm->Version->geometry().intersects(AboutFrm->Label2->geometry()));
            EXPECT_LE(AboutFrm->Version->geometry().right(), AboutFrm->Panel1->width() - 8);
            EXPECT_EQ(AboutFrm->size(), QSize(277, 194));
            EXPECT_EQ(AboutFrm->Panel1->geometry(), QRect(8, 8, 265, 153));
        }
        // The design's own version sits where the design puts it.
        EXPECT_EQ(AboutFrm->Version->x(), 200);
    }
    // Returns to the C locale, so later tests start untranslated.
    UseLanguage("C");
}

TEST_F(About, AfterALanguageChangeTheDesignTextsFollowAndTheValuesStay) {
    SetCatalogueFolders({ShippedLocale()});
    UseLanguage("it");
    TranslateAllForms();
    UseLanguage("de");
    // Forms translated under it are retranslated for de without being recreated.
    RetranslateForms(application.get());
    WhenVisible("AboutFrm", [](QWidget*) {
        // The design label follows the German catalogue, while the values filled from the version
        // table stay as they were.
        EXPECT_EQ(AboutFrm->Label2->text(), _("Sw Pylox version:"));
        EXPECT_NE(AboutFrm->Label2->text(), "Sw Pylox version:");
        EXPECT_EQ(AboutFrm->windowTitle(), "Info");
        EXPECT_EQ(AboutFrm->Version->text(), "1.0.4.1");
        EXPECT_EQ(AboutFrm->ProductName->text().toStdString(), GetVersionValue("ProductName"));
        AboutFrm->OKButton->click();
    });
    AboutFrm->Execute(0);
    UseLanguage("C");
}

} // namespace
