/*
 * Tests loading and saving the PC config record through an emulated registry that is kept as a
 * regedit-style text file, using the SettingsStoreTest fixture, which supplies file_. The tests
 * cover reading an imported export and rewriting it, first-run defaults, the 20-byte scrambled
 * credential blobs and their filler, rejection of malformed values, and the typing of Comm Port.
 * They also cover the messages shown when the store file or its ".lock" companion is unusable,
 * atomicity when a writer is killed, and two processes saving at once. Helpers read raw blobs
 * through TRegistry and UnscrambleBuffer, and HoldLock takes the flock that another instance would
 * hold.
 */
#include "settings/Pcconfig.h"

#include "GuiDriver.h"
#include "SettingsStore.h"
#include "TestEnvironment.h"
#include "link/Cript.h"
#include "platform/Gettext.h"
#include "platform/Registry.h"
#include "settings/StoredLanguage.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using pylox::test::LoadedPcConfig;
using pylox::test::ReadFile;

namespace {

// Key that holds Comm Port, the program path and the six blobs; the first-save test shows it lies
// under HKEY_CURRENT_USER.
const std::string kConfig = "\\SOFTWARE\\Orvex\\Config";
// Names of the credential blobs in the order the save writes them, a user then a password for each
// of the three slots.
const std::array<const char*, 6> kBlobNames = {"Ut1", "Ps1", "Ut2", "Ps2", "Ut3", "Ps3"};
using Blob = std::array<std::uint8_t, 20>;

// Record that a load from an empty store gives in the untranslated language: port 1 and the three
// built-in pairs. The German test shows that the first two names follow the language.
TPcConfig Defaults() {
    TPcConfig config;
    config.CommPort = 1;
    config.UserNames = {"installatore", "service", "orvex"};
    config.Passwords = {"qzv", "83tr05bn", "fenla:47"};
    return config;
}

// Compares only the three fields these tests set; other members of TPcConfig are not checked.
void ExpectRecord(const TPcConfig& actual, const TPcConfig& expected) {
    EXPECT_EQ(actual.CommPort, expected.CommPort);
    EXPECT_EQ(actual.UserNames, expected.UserNames);
    EXPECT_EQ(actual.Passwords, expected.Passwords);
}

// The stored bytes of a credential value, as they are in the registry.
Blob Stored(const std::string& name) {
    // Opens the key without creating it. A read that does not return exactly 20 bytes fails the
    // test but still returns the zeroed blob.
    TRegistry reg;
    Blob blob{};
    EXPECT_TRUE(reg.OpenKey(kConfig, false));
    EXPECT_EQ(reg.ReadBinaryData(name, blob.data(), 20), 20) << name;
    return blob;
}

// Unscrambles a copy taken by value, so the stored bytes the caller holds stay intact for later
// comparison.
Blob Plain(Blob blob) {
    UnscrambleBuffer(blob.data(), 20);
    return blob;
}

// Boolean form of ExpectRecord for the kill test, where either of two records passes and a mix of
// the two fails.
bool Same(const TPcConfig& a, const TPcConfig& b) {
    return a.CommPort == b.CommPort && a.UserNames == b.UserNames && a.Passwords == b.Passwords;
}

// The store's lock, held as by another instance stopped in the middle of a save.
std::shared_ptr<void> HoldLock(const fs::path& file) {
    // Creates the folder first, so that the lock can be taken even on a first run. flock locks
    // belong to the open file description, so a save that opens the lock file anew is refused. The
    // returned pointer is null and its deleter closes fd, which releases the lock when the case's
    // scope ends.
    fs::create_directories(file.parent_path());
    const int fd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

// The locale's strerror text, matched against the reason the store puts into its message.
QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

using PcconfigTest = pylox::test::SettingsStoreTest;

// A file copied from the source tree acts as an imported export. The load must read the port,
// names with a non-ASCII byte and the stored language. The save then rewrites the file with the
// export header and LF-only line ends, without losing the language.
TEST_F(PcconfigTest, ARegeditExportFromTheWindowsToolIsReadAndRewrittenInOurFormat) {
    fs::create_directories(file_.parent_path());
    fs::copy_file(fs::path(PYLOX_SOURCE_DIR) / "tests/unit/settings/regedit-export.reg", file_);
    const TPcConfig config = LoadedPcConfig();
    EXPECT_EQ(config.CommPort, 3);
    EXPECT_EQ(config.UserNames,
              (std::array<std::string, 3>{"Niccol\xF2 Rossi", "Tecnico Nord", "orvex"}));
    EXPECT_EQ(config.Passwords, (std::array<std::string, 3>{"m4r10!", "nord#2019", "fenla:47"}));
    EXPECT_EQ(ReadLanguage(), "de");

    SavePcConfig(config);
    const std::string text = ReadFile(file_);
    EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n\n")) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos);
    ExpectRecord(LoadedPcConfig(), config);
    EXPECT_EQ(ReadLanguage(), "de");
    // Exactly two entries, the store and its lock, show that the rewrite left no backup or
    // temporary copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(file_.parent_path()), fs::directory_iterator()),
              2)
        << "the file and its lock, no damaged copy";
}

TEST_F(PcconfigTest, FirstRunCreatesTheKeyAndTheFirstSaveStoresTheEightValues) {
    ASSERT_FALSE(fs::exists(file_));
    TPcConfig config = LoadedPcConfig();
    ExpectRecord(config, Defaults());
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false)) << "the load creates the key";
    EXPECT_TRUE(reg.GetValueNames().empty()) << "but writes no value";

    SavePcConfig(config);
    const std::string text = ReadFile(file_);
    const std::string section = "[HKEY_CURRENT_USER\\SOFTWARE\\Orvex\\Config]\n";
    const std::size_t start = text.find(section);
    ASSERT_NE(start, std::string::npos) << text;
    // Collects the value lines of the section up to the blank line that ends it in the export
    // format.
    std::istringstream lines(text.substr(start + section.size()));
    std::vector<std::string> values;
    for (std::string line; std::getline(lines, line) && !line.empty();)
        values.push_back(line);

    // Escapes backslash and double quote as the export format does inside string values, so the
    // path of the running test binary can be compared with the program path value.
    std::string program;
    for (char c : fs::read_symlink("/proc/self/exe").string()) {
        if (c == '\\' || c == '"')
            program.push_back('\\');
        program.push_back(c);
    }
    // Eight lines: Comm Port as a dword, the program path, then the six blobs in kBlobNames order.
    ASSERT_EQ(values.size(), 8u) << text;
    EXPECT_EQ(values[0], "\"Comm Port\"=dword:00000001");
    EXPECT_EQ(values[1], "\"PYLOX_Little-Service\"=\"" + program + "\"");
    for (std::size_t i = 0; i < kBlobNames.size(); ++i) {
        const std::string prefix = std::string("\"") + kBlobNames[i] + "\"=hex:";
        ASSERT_TRUE(values[i + 2].starts_with(prefix)) << values[i + 2];
        // 20 bytes: 20 pairs of digits and 19 commas.
        EXPECT_EQ(values[i + 2].size(), prefix.size() + 59) << values[i + 2];
    }

    // The stored port of 1 comes back even though this load is given 9, so that argument does not
    // override a stored integer.
    TPcConfig other = LoadedPcConfig(9);
    ExpectRecord(other, Defaults());
}

// Each text goes into the second user slot and the third password slot. The plaintext is the text
// cut at 19 bytes, followed by a zero. A 20-byte text therefore keeps its first 19 bytes, "ab\0cd"
// stops at the embedded zero and gives "ab", and bytes at or above 0x80 pass through unchanged.
TEST_F(PcconfigTest, CredentialBlobsHoldTheTextCutTo19BytesAndAZero) {
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"abcdefghijklmnopqrs", "abcdefghijklmnopqrs"},
        {"abcdefghijklmnopqrst", "abcdefghijklmnopqrs"},
        {"abcdefghijklmnopqrstuvwxy", "abcdefghijklmnopqrs"},
        {"", ""},
        {"x", "x"},
        {"\xE8\x80 pi\xF9", "\xE8\x80 pi\xF9"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        TPcConfig config = Defaults();
        config.UserNames[1] = c.text;
        config.Passwords[2] = c.text;
        SavePcConfig(config);
        for (const char* name : {"Ut2", "Ps3"}) {
            const Blob plain = Plain(Stored(name));
            // Only the text and its zero are compared; the bytes after the zero are filler.
            EXPECT_EQ(std::string(plain.begin(), plain.begin() + c.stored.size()), c.stored);
            EXPECT_EQ(plain[c.stored.size()], 0);
        }
        TPcConfig back = LoadedPcConfig();
        EXPECT_EQ(back.UserNames[1], c.stored);
        EXPECT_EQ(back.Passwords[2], c.stored);
        // An untouched slot keeps its default, so a write to one slot does not spill into another.
        EXPECT_EQ(back.UserNames[0], "installatore");
    }
}

// Two saves of one record must store different bytes for every blob while the decoded text, up to
// and including its zero, stays equal.
TEST_F(PcconfigTest, EverySaveDrawsFreshFiller) {
    const TPcConfig config = LoadedPcConfig();
    SavePcConfig(config);
    std::array<Blob, 6> first;
    for (std::size_t i = 0; i < 6; ++i)
        first[i] = Stored(kBlobNames[i]);
    SavePcConfig(config);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(kBlobNames[i]);
        const Blob second = Stored(kBlobNames[i]);
        // The default texts are at most 12 bytes: at least 7 filler bytes each.
        EXPECT_NE(second, first[i]);
        const Blob a = Plain(first[i]);
        const Blob b = Plain(second);
        // Offset of the first zero; the +1 below includes that zero. For "qzv" this is 3, so 4
        // bytes are compared and 16 filler bytes are left.
        const auto text = static_cast<std::size_t>(std::find(a.begin(), a.end(), 0) - a.begin());
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + text + 1, b.begin()));
    }
    ExpectRecord(LoadedPcConfig(), config);
}

// Once the custom pairs are shown to round-trip, each credential value is replaced by something
// that is not a 20-byte blob ending in a zero. The replacements are 19 bytes, 21 bytes, a string,
// an integer, 20 bytes without a zero, and an empty binary value. Every slot must then load its
// default rather than the custom text or a partial read.
TEST_F(PcconfigTest, CredentialValuesThatAreNotOurBlobsReadAsTheDefaults) {
    TPcConfig custom = Defaults();
    custom.UserNames = {"anna", "bruno", "carla"};
    custom.Passwords = {"a1", "b2", "c3"};
    SavePcConfig(custom);
    ExpectRecord(LoadedPcConfig(), custom);

    Blob noZero;
    // Each byte unscrambles to 'a', so the plaintext has no terminating zero.
    noZero.fill(ScrambleByte('a'));
    const std::array<std::uint8_t, 21> bytes{};
    const std::pair<const char*, std::function<void(TRegistry&, const char*)>> broken[] = {
        {"Ut1",
         [&](TRegistry& reg, const char* name) { reg.WriteBinaryData(name, bytes.data(), 19); }},
        {"Ps1",
         [&](TRegistry& reg, const char* name) { reg.WriteBinaryData(name, bytes.data(), 21); }},
        {"Ut2", [](TRegistry& reg, const char* name) { reg.WriteString(name, "bruno"); }},
        {"Ps2", [](TRegistry& reg, const char* name) { reg.WriteInteger(name, 20); }},
        {"Ut3",
         [&](TRegistry& reg, const char* name) { reg.WriteBinaryData(name, noZero.data(), 20); }},
        {"Ps3",
         [&](TRegistry& reg, const char* name) { reg.WriteBinaryData(name, bytes.data(), 0); }},
    };
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false));
    for (const auto& [name, breakIt] : broken)
        breakIt(reg, name);
    ExpectRecord(LoadedPcConfig(), Defaults());
}

// Only an integer counts. A deleted value, a string or a 4-byte binary value reads as 1, while an
// integer 0 is kept, so zero is not treated as missing.
TEST_F(PcconfigTest, CommPortIsReadOnlyFromAnInteger) {
    const std::pair<std::function<void(TRegistry&)>, std::int32_t> cases[] = {
        {[](TRegistry& reg) { reg.WriteInteger("Comm Port", 7); }, 7},
        {[](TRegistry& reg) { reg.WriteInteger("Comm Port", 0); }, 0},
        {[](TRegistry& reg) { reg.DeleteValue("Comm Port"); }, 1},
        {[](TRegistry& reg) { reg.WriteString("Comm Port", "7"); }, 1},
        {[](TRegistry& reg) { reg.WriteBinaryData("Comm Port", "\x07\0\0\0", 4); }, 1},
    };
    for (const auto& [change, expected] : cases) {
        SCOPED_TRACE(expected);
        TPcConfig config = Defaults();
        // Saving port 5 first makes every case start from a stored integer that differs from each
        // expected result.
        config.CommPort = 5;
        SavePcConfig(config);
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kConfig, false));
        change(reg);
        EXPECT_EQ(LoadedPcConfig(1).CommPort, expected);
    }
}

// Each case makes the store unopenable: the parent folder is a regular file, the file is a folder
// or a FIFO, or a first run finds the lock held. The load gives port 1 with empty credentials and
// shows one box naming the file and the reason. The save at the end stays silent and creates
// nothing. Leaving the ScopedConfigHome block undoes the damage, and the next load gives the
// defaults.
TEST_F(PcconfigTest, AStoreThatCannotBeOpenedIsToldOnceByItsFileBeforeTheLogon) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>(const fs::path& file)> spoil;
        QString why;
    } cases[] = {
        {"the folder is a file",
         [](const fs::path& file) {
             // A regular file at the folder's path makes every path below it fail with ENOTDIR.
             std::ofstream(file.parent_path()) << "in the way";
             return nullptr;
         },
         SystemText(ENOTDIR)},
        {"the file is a folder",
         [](const fs::path& file) {
             fs::create_directories(file / "inside");
             return nullptr;
         },
         SystemText(EISDIR)},
        {"the file is a FIFO",
         [](const fs::path& file) {
             fs::create_directories(file.parent_path());
             EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
             return nullptr;
         },
         "non è un file regolare"},
        {"a first run while another instance holds the lock", HoldLock,
         "il file è bloccato da un'altra istanza del programma"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            pylox::test::ScopedConfigHome home;
            const fs::path file = RegistryFilePath();
            const std::shared_ptr<void> fault = c.spoil(file);
            QString shown;
            // Stores in shown the text of the message box that the load raises.
            pylox::test::AnswerMessageBox(&shown);
            // A failed open gives empty names and passwords, not the built-in ones.
            ExpectRecord(LoadedPcConfig(), TPcConfig{1, {}, {}});
            EXPECT_TRUE(shown.contains(QString::fromStdString(file.string())))
                << shown.toStdString();
            EXPECT_TRUE(shown.contains(c.why)) << shown.toStdString();
            // The save at the end of that run says nothing more and writes nothing.
            EXPECT_NO_THROW(SavePcConfig(Defaults()));
            EXPECT_EQ(pylox::test::VisibleMessageBox(), nullptr);
            EXPECT_FALSE(fs::is_regular_file(file));
        }
        // The store works again: the next failure is told again.
        ExpectRecord(LoadedPcConfig(), Defaults());
    }
}

// A save that cannot take or open the lock throws ERegistryException. Its text starts with the
// message naming the file and contains the reason, and the file keeps its earlier content. Once
// the fault is released, the same save succeeds.
TEST_F(PcconfigTest, ASaveThatCannotBeStoredSaysSoNamingTheFileAndWritesNothing) {
    const struct {
        const char* name;
        std::function<std::shared_ptr<void>(const fs::path& file)> spoil;
        QString why;
    } cases[] = {
        {"another instance holds the lock", HoldLock,
         "il file è bloccato da un'altra istanza del programma"},
        {"the lock is a folder",
         [](const fs::path& file) {
             // A folder where the lock file belongs makes its open fail with EISDIR. The deleter
             // removes it so the follow-up save can create the lock normally.
             const fs::path lock = file.string() + ".lock";
             fs::remove(lock);
             fs::create_directory(lock);
             return std::shared_ptr<void>(nullptr, [lock](void*) { fs::remove(lock); });
         },
         SystemText(EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a saved default store, so before has content to compare against.
        SavePcConfig(Defaults());
        const std::string before = ReadFile(file_);
        TPcConfig changed = Defaults();
        changed.CommPort = 9;
        changed.UserNames[0] = "nuovo";
        {
            const std::shared_ptr<void> fault = c.spoil(file_);
            QString message;
            try {
                SavePcConfig(changed);
                ADD_FAILURE() << "the save did not fail";
            } catch (const ERegistryException& e) {
                message = QString::fromLocal8Bit(e.what());
            }
            EXPECT_TRUE(message.startsWith("Impossibile salvare le impostazioni del PC nel file " +
                                           QString::fromStdString(file_.string())))
                << message.toStdString();
            EXPECT_TRUE(message.contains(c.why)) << message.toStdString();
            EXPECT_EQ(ReadFile(file_), before);
        }
        SavePcConfig(changed);
        ExpectRecord(LoadedPcConfig(), changed);
    }
}

// The child saves a and b alternately without pause and is killed after a delay that varies by
// round. Every load afterwards must equal one whole record, never a file half written by one save
// and half by the other.
TEST_F(PcconfigTest, ASaveKilledHalfwayNeverMixesTwoSaves) {
    TPcConfig a = Defaults();
    TPcConfig b;
    b.CommPort = 4;
    b.UserNames = {"anna", "bruno", "carla"};
    b.Passwords = {"a1", "b2", "c3"};
    SavePcConfig(a);
    for (int round = 0; round < 40; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            try {
                for (int i = 0;; ++i)
                    SavePcConfig(i % 2 ? a : b);
            } catch (...) {
                // A failing save ends the child normally, which the WIFSIGNALED check below
                // reports. _exit skips the exit handlers of the forked copy.
                _exit(1);
            }
        }
        // Delay is 300 plus round*1777 mod 15000 microseconds, so it ranges from 300 to 15299;
        // round 1 waits 2077.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + round * 1777 % 15000));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status)) << "the saving process ended on its own";
        const TPcConfig now = LoadedPcConfig();
        EXPECT_TRUE(Same(now, a) || Same(now, b))
            << "round " << round << ": " << now.UserNames[0] << "/" << now.Passwords[0];
    }
}

// A load calls srand with the current time, so the first draw after it equals the first rand after
// srand(t) for some second t. Reading the time before and after the load covers a second boundary
// passed during it.
TEST_F(PcconfigTest, LoadSeedsTheGeneratorWithTheTime) {
    const std::time_t before = std::time(nullptr);
    LoadedPcConfig();
    const int drawn = std::rand();
    const std::time_t after = std::time(nullptr);
    std::vector<int> expected;
    for (std::time_t t = before; t <= after; ++t) {
        std::srand(static_cast<unsigned>(t));
        expected.push_back(std::rand());
    }
    EXPECT_NE(std::find(expected.begin(), expected.end(), drawn), expected.end());
}

// Default user names are translated when loaded. Once saved, they come back in German under
// another language, while passwords are never translated. The catalogue folders and the language
// "C" are restored at the end for later tests.
TEST_F(PcconfigTest, DefaultNamesFollowTheLanguageOfTheLoadAndStayOnceSaved) {
    const QStringList folders = CatalogueFolders();
    SetCatalogueFolders({QString::fromStdString((pylox::test::BinDir() / "locale").string())});
    UseLanguage(QStringLiteral("de"));
    TPcConfig config = LoadedPcConfig();
    EXPECT_EQ(config.UserNames, (std::array<std::string, 3>{"Installateur", "Service", "orvex"}));
    EXPECT_EQ(config.Passwords, Defaults().Passwords);
    SavePcConfig(config);

    UseLanguage(QStringLiteral("en"));
    EXPECT_EQ(LoadedPcConfig().UserNames[0], "Installateur");
    UseLanguage(QStringLiteral("C"));
    SetCatalogueFolders(folders);
}

// Each saver loads, sets its own port (10 or 11), saves 25 times and after each save writes a
// marker into a subkey. Afterwards the main key must hold exactly the eight values with one of the
// two ports, and all 50 markers must survive, so no save wrote back a stale copy of the other's
// values.
TEST_F(PcconfigTest, TwoProcessesSavingAtOnceLoseNothing) {
    constexpr int kRounds = 25;
    std::vector<std::function<bool()>> savers;
    for (int k = 0; k < 2; ++k)
        savers.push_back([k] {
            TPcConfig config = LoadedPcConfig();
            config.CommPort = 10 + k;
            TRegistry reg;
            bool ok = true;
            for (int i = 0; i < kRounds && ok; ++i) {
                SavePcConfig(config);
                // A failed open of the subkey stops the loop and reports false.
                ok = reg.OpenKey(kConfig + "\\Pylox V2", true);
                reg.WriteString("Saved" + std::to_string(k) + "-" + std::to_string(i), "en");
            }
            return ok;
        });
    for (const bool ok : pylox::test::RunTogether(savers))
        EXPECT_TRUE(ok);

    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kConfig, false));
    EXPECT_EQ(reg.GetValueNames(),
              (std::vector<std::string>{"Comm Port", "PYLOX_Little-Service", "Ut1", "Ps1", "Ut2",
                                        "Ps2", "Ut3", "Ps3"}));
    const TPcConfig loaded = LoadedPcConfig();
    EXPECT_TRUE(loaded.CommPort == 10 || loaded.CommPort == 11) << loaded.CommPort;
    ExpectRecord(TPcConfig{1, loaded.UserNames, loaded.Passwords}, Defaults());
    // A name without a leading backslash is opened relative to the config key opened above.
    ASSERT_TRUE(reg.OpenKey("Pylox V2", false));
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < kRounds; ++i)
            EXPECT_TRUE(reg.ValueExists("Saved" + std::to_string(k) + "-" + std::to_string(i)))
                << k << "-" << i;
    }
}

} // namespace
