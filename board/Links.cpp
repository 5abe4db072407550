#include "Links.h"

#include "Listeners.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Output that a peer leaves unread beyond this is thrown away: the line is clogged.
constexpr std::size_t kMaxUnsent = 64 * 1024;
// Lines longer than this are no command of ours; the text is dropped.
constexpr std::size_t kMaxLine = 4096;

} // namespace

Link::~Link() {
    if (fd_ != STDIN_FILENO)
        ::close(fd_);
}

bool Link::Write(std::string_view bytes) {
    out.Push(bytes, Clock::now());
    return Flush();
}

bool Link::Flush() {
    if (unsent_.size() < kMaxUnsent) {
        unsent_ += out.Take(Clock::now());
    } else {
        out.Clear(); // the peer reads nothing: the line is clogged, keep no more
    }
    while (!unsent_.empty()) {
        lastWrite_ = Clock::now();
        const ssize_t n = ::write(fd_, unsent_.data(), unsent_.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true; // the rest when the peer has read
        if (n <= 0) {
            unsent_.clear();
            return false;
        }
        unsent_.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

std::optional<Link::Clock::time_point> Link::NextWake() const {
    std::optional<Clock::time_point> next = in.NextWake();
    if (unsent_.empty()) // else the peer's reading wakes us
        if (const auto t = out.NextWake(); t && (!next || *t < *next))
            next = t;
    return next;
}

bool StreamLink::Orphaned(std::optional<std::chrono::milliseconds> after) {
    if (!orphaned_ && after && Clock::now() - opened_ >= *after)
        orphaned_ = true;
    return orphaned_;
}

std::unique_ptr<PtyLink> PtyLink::Open(uint64_t id, const std::string& linkPath, ModemLine* modem) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || !::ptsname(master)) {
        std::perror("pylox-board: pty");
        if (master >= 0)
            ::close(master);
        return nullptr;
    }
    std::unique_ptr<PtyLink> pty(new PtyLink(id, master, modem));
    pty->name_ = ::ptsname(master);
    // Holding the slave side open keeps the line alive while the tool closes and
    // reopens it (no hang-up, no lost input), and makes it raw before anyone opens it.
    pty->slave_ = ::open(pty->name_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (pty->slave_ < 0 || tcgetattr(pty->slave_, &tio) != 0) {
        std::perror("pylox-board: pty slave");
        return nullptr;
    }
    cfmakeraw(&tio);
    tcsetattr(pty->slave_, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    if (modem) {
        // A pseudo-terminal has no DTR wire: a caller that closes its last descriptor
        // of the line has dropped DTR, as closing a serial port does. The kernel tells
        // us of every open and close of the device, not of our own slave's.
        pty->dtrWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (pty->dtrWatch_ < 0 ||
            ::inotify_add_watch(pty->dtrWatch_, pty->name_.c_str(),
                                IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            std::perror("pylox-board: pty watch");
            return nullptr;
        }
    }
    if (!linkPath.empty()) {
        std::error_code ec;
        const auto folder = std::filesystem::path(linkPath).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        if (!ClaimPath(linkPath, S_IFLNK) || ::symlink(pty->name_.c_str(), linkPath.c_str()) != 0) {
            std::fprintf(stderr, "pylox-board: pty link %s: %s\n", linkPath.c_str(),
                         std::strerror(errno));
            return nullptr;
        }
        pty->linkPath_ = linkPath;
    }
    std::printf("pty %s\n", pty->name_.c_str());
    return pty;
}

PtyLink::~PtyLink() {
    for (int fd : {slave_, dtrWatch_})
        if (fd >= 0)
            ::close(fd);
    if (!linkPath_.empty()) {
        std::error_code ec;
        if (std::filesystem::read_symlink(linkPath_, ec) == name_)
            ::unlink(linkPath_.c_str());
    }
}

std::string PtyLink::Service(Clock::time_point now) {
    const std::string arrived = in.Take(now);
    if (!modem_)
        return arrived;
    const bool wasOnline = modem_->Online();
    std::string data = arrived.empty() ? std::string() : modem_->Input(arrived, now);
    modem_->Tick(now);
    if (!wasOnline && modem_->Online())
        decoder.Reset(); // a new call: nothing from before it is a frame
    if (const std::string said = modem_->TakeOutput(now); !said.empty())
        Write(said); // the line stays for the next caller, whatever became of this
    return data;     // only bytes that came while online are data
}

void PtyLink::ReadDtr() {
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = ::read(dtrWatch_, buffer, sizeof(buffer))) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) {
                ++callers_;
            } else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) && callers_ > 0 &&
                       --callers_ == 0) {
                // Also when the line was opened again since: DTR was down meanwhile.
                modem_->DtrDropped(Clock::now());
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

std::optional<Link::Clock::time_point> PtyLink::NextWake() const {
    auto next = Link::NextWake();
    if (modem_)
        if (const auto t = modem_->NextWake(); t && (!next || *t < *next))
            next = t;
    return next;
}

std::optional<std::string> ControlLink::NextCommand() {
    std::size_t end;
    while ((end = line_.find('\n')) != std::string::npos) {
        std::string command = line_.substr(0, end);
        line_.erase(0, end + 1);
        if (!command.empty() && command.back() == '\r')
            command.pop_back();
        if (command.find_first_not_of(" \t") != std::string::npos)
            return command;
    }
    return std::nullopt;
}

bool ControlLink::Overlong() {
    if (line_.size() <= kMaxLine)
        return false;
    line_.clear();
    return true;
}

bool ControlLink::Reply(const std::string& line) {
    if (Fd() != STDIN_FILENO)
        return Write(line + "\n");
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return true;
}
