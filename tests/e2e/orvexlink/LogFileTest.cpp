// The log goes only into a regular file of the user's own. Whatever else bears
// its name, or the name of its older part, is refused at once with a line on
// standard error and left exactly as it was; the connection goes on without a log.
#include "LinkFixture.h"
#include "ScriptedPeer.h"

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Standard error into a file for the life of the object.
class CapturedStderr {
public:
    explicit CapturedStderr(const fs::path& file)
        : file_(file), saved_(dup(STDERR_FILENO)),
          into_(open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
        dup2(into_, STDERR_FILENO);
    }
    ~CapturedStderr() { Restore(); }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string Text() {
        Restore();
        return pylox::test::ReadFile(file_);
    }

private:
    void Restore() {
        if (saved_ < 0)
            return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(into_);
        saved_ = -1;
    }
    fs::path file_;
    int saved_, into_;
};

// The library call on a thread of its own. When it has not returned within the
// limit (an open waiting for a FIFO's reader), a reader is opened so that the call
// can end, and the test fails.
void ReturnsPromptly(const std::function<void()>& call, const fs::path& name) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(10s) == std::future_status::ready)
        return;
    ADD_FAILURE() << "the library call still waits on " << name;
    const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (reader >= 0)
        close(reader);
}

// What a name is, down to the file a symbolic link points to, so that a test can
// tell that nothing about it changed.
std::string Snapshot(const fs::path& name) {
    struct stat info {};
    if (lstat(name.c_str(), &info) != 0)
        return "absent";
    std::string shot = std::to_string(info.st_mode) + " " + std::to_string(info.st_size);
    if (S_ISLNK(info.st_mode) && stat(name.c_str(), &info) == 0)
        shot += " -> " + std::to_string(info.st_mode) + " " + pylox::test::ReadFile(name);
    if (S_ISDIR(info.st_mode))
        shot += fs::is_empty(name) ? " empty" : " not empty";
    return shot;
}

// What stands where a log file should be.
struct Squatter {
    const char* what;
    const char* refusal; // in the line on standard error
    std::function<void(const fs::path& name)> make;
};

// A FIFO that someone reads: an open for writing succeeds, so what was opened must
// be looked at; the reader must get nothing.
struct Reader {
    int fd = -1;
    void Open(const fs::path& name) { fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }
    bool GotNothing() const {
        char byte;
        return fd < 0 || read(fd, &byte, 1) < 1;
    }
    void Close() {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
};

std::vector<Squatter> Squatters(Reader& reader) {
    std::vector<Squatter> squatters = {
        {"a FIFO", "(a FIFO, not a regular file)",
         [](const fs::path& name) { ASSERT_EQ(mkfifo(name.c_str(), 0644), 0); }},
        {"a FIFO that someone reads", "(a FIFO, not a regular file)",
         [&reader](const fs::path& name) {
             ASSERT_EQ(mkfifo(name.c_str(), 0644), 0);
             reader.Open(name);
             ASSERT_GE(reader.fd, 0);
         }},
        {"a symbolic link", "(a symbolic link, not a regular file)",
         [](const fs::path& name) {
             const fs::path target = name.parent_path() / "target.txt";
             std::ofstream(target) << "mine\n";
             ASSERT_EQ(chmod(target.c_str(), 0644), 0);
             fs::create_symlink(target, name);
         }},
        {"a folder", "(a folder, not a regular file)",
         [](const fs::path& name) { ASSERT_EQ(mkdir(name.c_str(), 0755), 0); }},
    };
    // Only root can give a file away; the log must not land in it, readable by others.
    if (geteuid() == 0)
        squatters.push_back(
            {"a file of another user", "(a file of another user)", [](const fs::path& name) {
                 std::ofstream(name) << "theirs\n";
                 ASSERT_EQ(chmod(name.c_str(), 0666), 0);
                 ASSERT_EQ(chown(name.c_str(), 65534, 65534), 0);
             }});
    return squatters;
}

class LogFile : public LinkFixture {
protected:
    pylox::test::TempDir dir_;
    fs::path Log() const { return dir_.path() / "log.txt"; }
    fs::path Errors() const { return dir_.path() / "stderr.txt"; }
    void Clear() {
        for (const auto& entry : fs::directory_iterator(dir_.path()))
            fs::remove_all(entry.path());
    }
};

TEST_F(LogFile, ANameThatIsNoRegularFileIsRefusedAtOnceAndTheLinkGoesOn) {
    BoardAnswers board;
    ScriptedPeer peer(Carrier::Tcp, board);
    Reader reader;
    for (const Squatter& squatter : Squatters(reader)) {
        SCOPED_TRACE(squatter.what);
        Clear();
        squatter.make(Log());
        const std::string before = Snapshot(Log());
        std::string errors;
        {
            CapturedStderr captured(Errors());
            ReturnsPromptly([&] { orvex::ociSetLog(Log().c_str(), 4); }, Log());
            ASSERT_TRUE(Connect(peer.Params()));
            TPyloxStatus status;
            EXPECT_TRUE(Status(status));
            orvex::ociLog(1, "a line that has nowhere to go");
            orvex::ociDeleteConnection();
            orvex::ociSetLog("", 0);
            errors = captured.Text();
        }
        EXPECT_NE(errors.find("libOrvexLink: log \"" + Log().string() + "\" refused " +
                              squatter.refusal + ": no log is written"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(Snapshot(Log()), before);
        EXPECT_TRUE(reader.GotNothing()) << "the log was written into the FIFO";
        reader.Close();
    }
}

TEST_F(LogFile, AnOlderPartThatIsNoRegularFileStopsTheLogAtItsBound) {
    Reader reader;
    for (const Squatter& squatter : Squatters(reader)) {
        SCOPED_TRACE(squatter.what);
        Clear();
        const fs::path older = Log().string() + ".1";
        squatter.make(older);
        const std::string before = Snapshot(older);
        std::string errors;
        {
            CapturedStderr captured(Errors());
            orvex::ociSetLog(Log().c_str(), 1);
            const std::string line(100, 'x');
            ReturnsPromptly(
                [&] {
                    for (int i = 0; i < 50000; ++i)
                        orvex::ociLog(1, line.c_str());
                },
                older);
            orvex::ociSetLog("", 0);
            errors = captured.Text();
        }
        EXPECT_NE(errors.find("libOrvexLink: log \"" + older.string() + "\" refused " +
                              squatter.refusal + ": the log stops at its bound"),
                  std::string::npos)
            << errors;
        // Stopped, not grown past its bound nor begun afresh.
        EXPECT_GE(fs::file_size(Log()), 4u << 20);
        EXPECT_LT(fs::file_size(Log()), (4u << 20) + 200);
        EXPECT_EQ(Snapshot(older), before);
        EXPECT_TRUE(reader.GotNothing()) << "the older part was written into the FIFO";
        reader.Close();
    }
}

} // namespace
