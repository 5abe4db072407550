/*
 * Tests the configuration file's save and load functions against real files, then through the
 * configuration window. A save must write the four-byte mark, the record bytes and the Tail, and a
 * load must give back an equal record. A load refuses a wrong mark or a short file without
 * touching its target, and a failed save leaves the old file in place. Further tests cover file
 * modes, symbolic links, FIFOs, devices and directories, using scoped helpers that change the
 * file-size limit and umask and restore them on destruction. The last tests drive the window's
 * Save and Load buttons with answered dialogs.
 */
#include "ConfigFixture.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace pylox::test;

namespace {

// Fills every record byte with a value that changes with its index, so a shifted or dropped byte
// shows in a comparison: i = 0 gives 0xC3, and i = 1 gives 0xC3 ^ 0x0B = 0xC8.
TPyloxConfig Pattern() {
    TPyloxConfig config;
    for (std::size_t i = 0; i < kConfigSize; ++i)
        config.Bytes()[i] = static_cast<uint8_t>(0xC3 ^ (i * 11));
    // Input 0 gets values that the window can show and store back unchanged, which the dialog
    // tests rely on when they compare whole records.
    config.Inputs[0] = {stAllarme, 5, 0x81};
    return config;
}

// Replaces the file's contents with exactly these bytes, which may be empty, to hand the loader
// files the saver would never make.
void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(ConfigFile, RoundTripsAllRecordBytesBehindTheMark) {
    TempDir dir;
    const auto path = dir.path() / "board.cfg";
    const TPyloxConfig saved = Pattern();
    ASSERT_TRUE(SaveConfigFile(QString::fromStdString(path.string()), saved));
    const std::string bytes = ReadFile(path);
    // 78 bytes: the four-byte mark at the front and the Tail as the last byte, at index 77.
    ASSERT_EQ(bytes.size(), 78u);
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x1A\x01\x4C\x1A", 4));
    EXPECT_EQ(static_cast<uint8_t>(bytes[77]), saved.Tail);
    TPyloxConfig loaded{};
    ASSERT_TRUE(LoadConfigFile(QString::fromStdString(path.string()), loaded));
    EXPECT_EQ(loaded, saved);
}

TEST(ConfigFile, RefusesAWrongMarkOrAShortFileAndReadsAPrefixOfALongOne) {
    TempDir dir;
    const auto path = dir.path() / "x.cfg";
    const QString name = QString::fromStdString(path.string());
    ASSERT_TRUE(SaveConfigFile(name, Pattern()));
    const std::string good = ReadFile(path);

    // Files the loader must refuse: the mark with its last byte changed, one byte short of 78,
    // shorter than the mark, and empty.
    const std::string refused[] = {"\x1A\x01\x4C\x1B" + good.substr(4), good.substr(0, 77),
                                   good.substr(0, 3), ""};
    for (const auto& bytes : refused) {
        Write(path, bytes);
        // Tail and the first byte are preset, so a load that fails after writing part of the
        // record would show here.
        TPyloxConfig untouched{};
        untouched.Tail = 0x77;
        EXPECT_FALSE(LoadConfigFile(name, untouched)) << bytes.size();
        EXPECT_EQ(untouched.Tail, 0x77);
        EXPECT_EQ(untouched.Bytes()[0], 0);
    }
    // Two extra bytes after a good file are ignored: the load takes the first 78 and still
    // succeeds.
    Write(path, good + "\xFF\xFF");
    TPyloxConfig loaded{};
    ASSERT_TRUE(LoadConfigFile(name, loaded));
    EXPECT_EQ(loaded, Pattern());
    EXPECT_FALSE(
        LoadConfigFile(QString::fromStdString((dir.path() / "missing.cfg").string()), loaded));
}

// The process may write files of at most this many bytes while it lives.
class FileSizeLimit {
public:
    // Keeps the old limits so the destructor can restore them, and lowers only the soft limit.
    // SIGXFSZ is ignored so a write past the limit fails with an error and does not end the test
    // process.
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

private:
    rlimit saved_{};
};

TEST(ConfigFile, AFailedSaveLeavesTheOldFileIntact) {
    TempDir dir;
    const auto path = dir.path() / "old.cfg";
    const QString name = QString::fromStdString(path.string());
    ASSERT_TRUE(SaveConfigFile(name, Pattern()));
    const std::string before = ReadFile(path);
    TPyloxConfig other{};
    {
        // 40 bytes is less than the 78 a save writes, so the save runs out of room partway
        // through.
        FileSizeLimit limit(40); // the disk is full after 40 bytes
        EXPECT_FALSE(SaveConfigFile(name, other));
    }
    EXPECT_EQ(ReadFile(path), before);
    // One entry in the folder means the failed save removed whatever it wrote beside the old file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1); // no temporary file left behind
    EXPECT_FALSE(
        SaveConfigFile(QString::fromStdString((dir.path() / "no/such/dir.cfg").string()), other));
}

// The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits
// of st_mode.
mode_t Mode(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The process's umask for the life of the object.
class Umask {
public:
    // umask returns the previous mask, which is kept and put back when the object ends.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }

private:
    mode_t saved_;
};

TEST(ConfigFile, SavingKeepsTheFileModeAndGivesANewFileTheUmasksMode) {
    TempDir dir;
    const Umask mask(022);
    const auto path = dir.path() / "private.cfg";
    const QString name = QString::fromStdString(path.string());
    // Each mode, including the read-only 0444, must survive a second save over the file, and the
    // new contents must load back.
    for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0444}}) {
        ASSERT_TRUE(SaveConfigFile(name, TPyloxConfig{}));
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(SaveConfigFile(name, Pattern()));
        EXPECT_EQ(Mode(path), mode);
        TPyloxConfig loaded{};
        ASSERT_TRUE(LoadConfigFile(name, loaded));
        EXPECT_EQ(loaded, Pattern());
        std::filesystem::remove(path);
    }
    // A new file gets 0666 masked by the umask: 0666 & ~077 = 0600. The objects end in reverse
    // order, so strict restores 022 and then mask restores the process's own umask.
    const Umask strict(077);
    ASSERT_TRUE(
        SaveConfigFile(QString::fromStdString((dir.path() / "new.cfg").string()), Pattern()));
    EXPECT_EQ(Mode(dir.path() / "new.cfg"), 0600u);
}

TEST(ConfigFile, SavingThroughSymbolicLinksReplacesTheFileTheyEndAt) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "store");
    const auto file = dir.path() / "store" / "board.cfg";
    ASSERT_TRUE(SaveConfigFile(QString::fromStdString(file.string()), TPyloxConfig{}));
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    // A chain of two links, one relative and one absolute.
    std::filesystem::create_symlink("store/board.cfg", dir.path() / "first.cfg");
    // second.cfg points to first.cfg by an absolute path, and first.cfg points relatively, from
    // its own folder, to store/board.cfg.
    std::filesystem::create_symlink(dir.path() / "first.cfg", dir.path() / "second.cfg");
    ASSERT_TRUE(
        SaveConfigFile(QString::fromStdString((dir.path() / "second.cfg").string()), Pattern()));
    // Both links remain links: the save wrote through them to the file at the end, and that file
    // keeps its 0600 mode.
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "first.cfg"));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "second.cfg"));
    TPyloxConfig loaded{};
    ASSERT_TRUE(LoadConfigFile(QString::fromStdString(file.string()), loaded));
    EXPECT_EQ(loaded, Pattern());
    EXPECT_EQ(Mode(file), 0600u);

    // A link to a file not yet there creates that file; a loop of links saves nothing.
    std::filesystem::create_symlink("store/later.cfg", dir.path() / "dangling.cfg");
    ASSERT_TRUE(
        SaveConfigFile(QString::fromStdString((dir.path() / "dangling.cfg").string()), Pattern()));
    EXPECT_TRUE(std::filesystem::is_symlink(dir.path() / "dangling.cfg"));
    EXPECT_EQ(ReadFile(dir.path() / "store" / "later.cfg").size(), 78u);
    // A link that points to itself cannot be resolved, so the save must fail.
    std::filesystem::create_symlink("loop.cfg", dir.path() / "loop.cfg");
    EXPECT_FALSE(
        SaveConfigFile(QString::fromStdString((dir.path() / "loop.cfg").string()), Pattern()));
}

// Runs the load on a thread of its own and gives up waiting after a few seconds;
// a writer opened on the FIFO then frees a load that blocked, so the test ends.
bool LoadsWithoutBlocking(const std::filesystem::path& fifo, bool& loaded) {
    // The lambda copies the path, so the thread does not depend on the caller's argument.
    auto load = std::async(std::launch::async, [fifo] {
        TPyloxConfig config{};
        return LoadConfigFile(QString::fromStdString(fifo.string()), config);
    });
    if (load.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
        loaded = load.get();
        return true;
    }
    // Opening a FIFO for writing without blocking succeeds only while a reader has it open. If the
    // load is stuck opening it, this frees the load, and the close gives it end of file.
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    // Waits for the load to end, so the thread never outlives the path or the test.
    load.wait();
    return false;
}

TEST(ConfigFile, OnlyRegularFilesAreReadAndAFifoDoesNotBlock) {
    TempDir dir;
    const auto fifo = dir.path() / "pipe.cfg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Starts as true, so the false expected below shows that the load ran and refused the FIFO.
    bool loaded = true;
    EXPECT_TRUE(LoadsWithoutBlocking(fifo, loaded)) << "the load waited for a writer";
    EXPECT_FALSE(loaded);

    TPyloxConfig untouched{};
    // A directory and a character device are not regular files, and neither may change the target.
    for (const std::string& path : {dir.path().string(), std::string("/dev/zero")})
        EXPECT_FALSE(LoadConfigFile(QString::fromStdString(path), untouched)) << path;
    EXPECT_EQ(untouched, TPyloxConfig{});
    // A link to a regular file is read as the file.
    ASSERT_TRUE(
        SaveConfigFile(QString::fromStdString((dir.path() / "real.cfg").string()), Pattern()));
    std::filesystem::create_symlink("real.cfg", dir.path() / "link.cfg");
    ASSERT_TRUE(
        LoadConfigFile(QString::fromStdString((dir.path() / "link.cfg").string()), untouched));
    EXPECT_EQ(untouched, Pattern());
    // Saving over a FIFO replaces nothing.
    EXPECT_FALSE(SaveConfigFile(QString::fromStdString(fifo.string()), Pattern()));
    // The FIFO is still there after the failed save, so nothing was renamed over it.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

class ConfigFileDialogs : public ConfigWindowFixture {
protected:
    // Each test gets its own empty folder for the files it prepares.
    TempDir dir;
};

TEST_F(ConfigFileDialogs, SavingStoresTheControlsFirstEvenWhenCancelled) {
    WhenVisible("ConfigFrm", [&](QWidget*) {
        Click(config.TipoRg[0], stTamper);
        // An empty answer leaves the dialog without a chosen file, yet the record already holds
        // the Tamper click.
        AnswerFileDialog(config.SaveDialog(), "");
        config.SaveBtn->click();
        config.CancelBtn->click();
    });
    EXPECT_FALSE(config.Execute(nullptr, record));
    EXPECT_EQ(record.Inputs[0].Type, stTamper);
}

TEST_F(ConfigFileDialogs, ALoadedFileReplacesTheRecordAndACancelledOpenChangesNothing) {
    const auto path = dir.path() / "prepared.cfg";
    TPyloxConfig prepared = Pattern(); // every byte the window does not edit is odd
    prepared.Inputs[1] = {stTamper, 2, 0x40};
    prepared.Inputs[2] = {stIO, 1, 0x00};
    prepared.Inputs[3] = {stGuasto, 6, 0x01};
    ASSERT_TRUE(SaveConfigFile(QString::fromStdString(path.string()), prepared));
    WhenVisible("ConfigFrm", [&](QWidget*) {
        // With the open dialog answered empty, input 3 keeps showing the record's value.
        AnswerFileDialog(config.OpenDialog(), "");
        config.LoadBtn->click();
        EXPECT_EQ(config.TipoRg[3]->ItemIndex(), stIO);
        AnswerFileDialog(config.OpenDialog(), path.string());
        config.LoadBtn->click();
        EXPECT_EQ(config.TipoRg[3]->ItemIndex(), stGuasto);
        config.CloseBtn->click();
    });
    ASSERT_TRUE(config.Execute(nullptr, record));
    EXPECT_EQ(record.Inputs[3].Type, stGuasto);
    EXPECT_EQ(record.Tail, prepared.Tail);
    // Every record byte matches the file, including bytes the window has no control for.
    EXPECT_EQ(std::memcmp(record.Bytes(), prepared.Bytes(), kConfigSize), 0);
}

TEST_F(ConfigFileDialogs, ABadFileIsReportedOnceAndTheControlsReturnToTheRecord) {
    const auto bad = dir.path() / "bad.cfg";
    // 78 bytes of 'x' have the right length and a wrong mark.
    Write(bad, std::string(78, 'x'));
    const auto fifo = dir.path() / "pipe.cfg"; // nothing ever writes to it
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Each path must show exactly one message box, and the failed load resets input 0 from
    // stGuasto to the record's stIO.
    for (const auto& path : {bad, fifo}) {
        MessageBoxes boxes;
        WhenVisible("ConfigFrm", [&](QWidget*) {
            Click(config.TipoRg[0], stGuasto);
            AnswerFileDialog(config.OpenDialog(), path.string());
            config.LoadBtn->click();
            EXPECT_EQ(config.TipoRg[0]->ItemIndex(), stIO); // the unsaved change is lost
            config.CancelBtn->click();
        });
        EXPECT_FALSE(config.Execute(nullptr, record));
        EXPECT_EQ(boxes.texts, QStringList{"Errore nella lettura del file"}) << path;
    }
}

TEST_F(ConfigFileDialogs, AnUnwritableFileIsReportedAndTheRecordKeepsTheControls) {
    QString message;
    WhenVisible("ConfigFrm", [&](QWidget*) {
        Click(config.TipoRg[1], stAllarme);
        // The folder does not exist, so the save fails. The message box is answered and its text
        // captured for the check below.
        AnswerFileDialog(config.SaveDialog(), (dir.path() / "missing-folder" / "x.cfg").string());
        AnswerMessageBox(&message);
        config.SaveBtn->click();
        config.CancelBtn->click();
    });
    EXPECT_FALSE(config.Execute(nullptr, record));
    EXPECT_EQ(message, "Errore nella scrittura del file");
    EXPECT_EQ(record.Inputs[1].Type, stAllarme);
}

} // namespace
