#include "Transport.h"

#include "ComPortMap.h"
#include "LinkLog.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace orvexlink {

std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

std::string HostOf(const TConnParams& params) {
    std::string host = FieldText(params.HostAddress, sizeof(params.HostAddress));
    // "[2001:db8::7]" is how an IPv6 literal is written beside a port; the brackets
    // are no part of the address.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

namespace {

// "host:port", with an IPv6 literal in brackets so that the port stands apart.
std::string Endpoint(const std::string& host, int32_t port) {
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

using std::chrono::milliseconds;

int RemainingMs(Deadline deadline) {
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

std::string ErrnoText(const std::string& what, int error = errno) {
    return what + ": " + std::strerror(error);
}

// Bytes a drain reads at most before a request: enough for any backlog a board
// leaves, small enough that a flood cannot keep the request from being sent.
constexpr std::size_t kDrainLimit = 4096;

} // namespace

Wait WaitFor(int fd, short events, Deadline deadline, int cancelFd) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {cancelFd, POLLIN, 0}};
        const int ready = poll(p, cancelFd >= 0 ? 2 : 1, RemainingMs(deadline));
        if (ready > 0)
            return cancelFd >= 0 && (p[1].revents & POLLIN) ? Wait::Cancelled : Wait::Ready;
        if (ready == 0) {
            // poll rounds to whole milliseconds; the deadline itself decides.
            if (Clock::now() >= deadline)
                return Wait::Timeout;
            continue;
        }
        if (errno != EINTR)
            return Wait::Timeout;
    }
}

bool Transport::AwaitWritable(int fd, Deadline deadline) {
    const Wait wait = WaitFor(fd, POLLOUT, deadline, cancelFd_);
    if (wait == Wait::Ready)
        return true;
    lastError_ = wait == Wait::Timeout ? "send timed out" : "cancelled";
    return false;
}

std::optional<long> Transport::AwaitReadable(int fd, Deadline deadline) {
    switch (WaitFor(fd, POLLIN, deadline, cancelFd_)) {
    case Wait::Ready:
        return std::nullopt;
    case Wait::Timeout:
        return kTimedOut;
    case Wait::Cancelled:
        lastError_ = "cancelled";
        return kCancelled;
    }
    return std::nullopt;
}

namespace {

bool IsCancelled(int cancelFd) {
    pollfd p{cancelFd, POLLIN, 0};
    return cancelFd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

// A carrier over one file descriptor: serial lines and TCP streams.
class FdTransport : public Transport {
public:
    using Transport::Transport;
    ~FdTransport() override { CloseFd(); }

    void Abandon() override { CloseFd(); }
    bool IsOpen() const override { return fd_ >= 0; }

    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override {
        std::size_t sent = 0;
        while (sent < size) {
            if (fd_ < 0) {
                lastError_ = "link not open";
                return false;
            }
            // A socket whose peer is gone must fail the write, not raise SIGPIPE
            // in the process that loaded us.
            const ssize_t n = socket_ ? ::send(fd_, data + sent, size - sent, MSG_NOSIGNAL)
                                      : ::write(fd_, data + sent, size - sent);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else if (n < 0 && errno == EAGAIN) {
                if (!AwaitWritable(fd_, deadline))
                    return false;
            } else {
                lastError_ = ErrnoText("send");
                return false;
            }
        }
        return true;
    }

    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override {
        for (;;) {
            if (fd_ < 0) {
                lastError_ = "link not open";
                return kBroken;
            }
            const ssize_t n = ::read(fd_, buffer, size);
            if (n > 0) {
                if (!Inspect(buffer, static_cast<std::size_t>(n)))
                    return kBroken;
                return n;
            }
            if (n == 0) {
                lastError_ = "closed by the peer";
                return kBroken;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                lastError_ = ErrnoText("receive");
                return kBroken;
            }
            if (const std::optional<long> end = AwaitReadable(fd_, deadline))
                return *end;
        }
    }

    // A peer that hung up or a line that failed since the last request closes the
    // link here, so that the request about to be sent opens it again instead of
    // failing on it.
    void Drain(Deadline deadline) override {
        uint8_t scratch[512];
        std::size_t total = 0;
        while (fd_ >= 0 && total < kDrainLimit && Clock::now() < deadline) {
            const ssize_t n = ::read(fd_, scratch, sizeof(scratch));
            if (n > 0) {
                total += static_cast<std::size_t>(n);
                if (!Inspect(scratch, static_cast<std::size_t>(n)))
                    Abandon();
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            lastError_ = n == 0 ? "closed by the peer" : ErrnoText("receive");
            Abandon();
        }
    }

protected:
    // Looks at received bytes; false when they show the link has ended.
    virtual bool Inspect(const uint8_t*, std::size_t) { return true; }

    void CloseFd() {
        if (fd_ < 0)
            return;
        if (exclusive_)
            ::ioctl(fd_, TIOCNXCL); // the line is ours only while we hold it
        exclusive_ = false;
        ::close(fd_);
        fd_ = -1;
    }

    int fd_ = -1;
    bool socket_ = false;
    bool exclusive_ = false; // TIOCEXCL set by us
};

speed_t SpeedOf(int32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B38400;
    }
}

tcflag_t DataBitsOf(int32_t bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "a device";
}

class SerialTransport : public FdTransport {
public:
    SerialTransport(const TConnParams& params, LinkLog& log, int cancelFd)
        : FdTransport(cancelFd), comPort_(params.ComPort), device_(ComPortDevice(params.ComPort)),
          baud_(params.Baud), dataBits_(params.DataBits), log_(log) {}

    OpenResult Open(Deadline) override {
        Abandon();
        if (device_.empty()) {
            lastError_ = "no device for COM" + std::to_string(comPort_);
            return OpenResult::Hopeless;
        }
        // Only a terminal is opened: a byte written to a file or a FIFO that stands
        // where the line should be is lost data, or, for the login, a password
        // written in clear.
        struct stat info {};
        if (::stat(device_.c_str(), &info) != 0)
            return OpenFailed(errno);
        if (!S_ISCHR(info.st_mode)) {
            lastError_ = device_ + " is " + FileKind(info.st_mode) + ", not a serial line";
            return OpenResult::Hopeless;
        }
        fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return OpenFailed(errno);
        termios tio{};
        if (::tcgetattr(fd_, &tio) != 0) {
            lastError_ = ErrnoText(device_ + " is not a serial line");
            Abandon();
            return OpenResult::Hopeless;
        }
        // One user at a time: another instance holds the lock; TIOCEXCL also keeps
        // out programs that do not lock.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            Abandon();
            lastError_ = error == EWOULDBLOCK ? device_ + " is in use by another program"
                                              : ErrnoText("lock " + device_, error);
            return OpenResult::Refused;
        }
        exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
        cfmakeraw(&tio);
        tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        tio.c_cflag |= DataBitsOf(dataBits_) | CLOCAL | CREAD | HUPCL;
        termios set{};
        if (cfsetispeed(&tio, SpeedOf(baud_)) != 0 || cfsetospeed(&tio, SpeedOf(baud_)) != 0 ||
            ::tcsetattr(fd_, TCSANOW, &tio) != 0 || ::tcgetattr(fd_, &set) != 0 ||
            cfgetospeed(&set) != SpeedOf(baud_)) {
            lastError_ = ErrnoText("cannot set up the line " + device_);
            Abandon();
            return OpenResult::Hopeless;
        }
        ::tcflush(fd_, TCIOFLUSH);
        log_.Write(kLogEvents, "serial line " + device_ + " open");
        return OpenResult::Opened;
    }

protected:
    OpenResult OpenFailed(int error) {
        lastError_ = ErrnoText(device_, error);
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
        case EIO:
            lastError_ += " (no such serial line)";
            return OpenResult::Hopeless;
        case EACCES:
        case EPERM:
            lastError_ += " (the user may not open it)";
            return OpenResult::Hopeless;
        case EBUSY:
            return OpenResult::Refused;
        default:
            return OpenResult::Retry;
        }
    }

    int32_t comPort_;
    std::string device_;
    int32_t baud_;
    int32_t dataBits_;
    LinkLog& log_;
};

// A Hayes modem on a serial line. Opening runs init, dial and CONNECT as a small
// state machine that an attempt leaves where its time ran out, so that a dial
// longer than one request goes on in the next one. Results are read as whole
// lines, however the modem's writes split them.
class ModemTransport : public SerialTransport {
public:
    ModemTransport(const TConnParams& params, LinkLog& log, int cancelFd)
        : SerialTransport(params, log, cancelFd),
          init_(FieldText(params.ModemInit, sizeof(params.ModemInit))),
          number_(FieldText(params.PhoneNumber, sizeof(params.PhoneNumber))),
          dialOption_(params.DialOption) {}
    ~ModemTransport() override { ModemTransport::Close(); }

    bool IsOpen() const override { return fd_ >= 0 && phase_ == Phase::Online; }
    bool SlowToClose() const override {
        return fd_ >= 0 && (phase_ == Phase::Online || phase_ == Phase::Dial);
    }

    OpenResult Open(Deadline deadline) override {
        if (IsOpen())
            return OpenResult::Opened;
        if (fd_ < 0 || phase_ == Phase::Idle) {
            const OpenResult line = SerialTransport::Open(deadline);
            if (line != OpenResult::Opened)
                return line;
            pending_.clear();
            discarding_ = false;
            if (init_.empty()) {
                if (!Dial(deadline))
                    return OpenResult::Retry;
            } else {
                if (!Command(init_, deadline)) {
                    Abandon();
                    return OpenResult::Retry;
                }
                phase_ = Phase::Init;
                phaseStarted_ = Clock::now();
            }
        }
        for (;;) {
            const auto limit = phase_ == Phase::Dial ? kDialLimit : kInitLimit;
            if (Clock::now() - phaseStarted_ > limit) {
                lastError_ = phase_ == Phase::Dial ? "modem: no CONNECT within 65 s"
                                                   : "modem: no OK to " + init_;
                AbortDial(deadline);
                return OpenResult::Retry;
            }
            std::string line;
            const long got = NextLine(line, deadline);
            if (got == kTimedOut) {
                lastError_ = phase_ == Phase::Dial ? "modem: dial under way"
                                                   : "modem: waiting for OK to " + init_;
                return OpenResult::Retry;
            }
            if (got == kCancelled)
                return OpenResult::Retry;
            if (got < 0) {
                Abandon();
                return OpenResult::Retry;
            }
            log_.Write(kLogRequests, "modem: " + line);
            if (phase_ == Phase::Init) {
                if (line == "OK") {
                    if (!Dial(deadline))
                        return OpenResult::Retry;
                } else if (line == "ERROR") {
                    lastError_ = "modem: ERROR to " + init_;
                    Abandon();
                    return OpenResult::Hopeless;
                }
                continue; // the echo of the command, RING, anything else
            }
            if (line == "CONNECT" || line.rfind("CONNECT ", 0) == 0 ||
                line.rfind("CONNECT/", 0) == 0) {
                phase_ = Phase::Online;
                pending_.clear();
                online_.clear();
                log_.Write(kLogEvents, "modem connected to " + number_ + " (" + line + ")");
                return OpenResult::Opened;
            }
            for (const char* failure : {"BUSY", "NO CARRIER", "NO ANSWER", "NO DIALTONE"})
                if (line == failure) {
                    lastError_ = "modem: " + line;
                    Abandon();
                    return OpenResult::Retry;
                }
            if (line == "ERROR") {
                lastError_ = "modem: ERROR to the dial command";
                Abandon();
                return OpenResult::Hopeless;
            }
        }
    }

    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override {
        const bool sent = SerialTransport::Send(data, size, deadline);
        lastSent_ = Clock::now();
        return sent;
    }

    // Result lines are read by Open while the modem is in command mode.
    void Drain(Deadline deadline) override {
        if (IsOpen())
            SerialTransport::Drain(deadline);
    }

    void Abandon() override {
        if (fd_ >= 0) {
            // With &D2 a dropped DTR hangs up; closing drops it again (HUPCL).
            const int dtr = TIOCM_DTR;
            ::ioctl(fd_, TIOCMBIC, &dtr);
        }
        phase_ = Phase::Idle;
        SerialTransport::Abandon();
    }

    // Hangs up for real: "AT&D0" makes the modem ignore DTR, so the call ends only
    // with the escape (a guard time of silence, "+++", a guard time) and ATH.
    void Close() override {
        cancelFd_ = -1; // a hang-up runs to its end; every wait in it is bounded
        if (phase_ == Phase::Online) {
            std::this_thread::sleep_until(lastSent_ + kGuardTime);
            static constexpr uint8_t kEscape[] = {'+', '+', '+'};
            const Deadline escaped = Clock::now() + kGuardTime + milliseconds(1000);
            if (Send(kEscape, sizeof(kEscape), escaped) && WaitForLine("OK", escaped)) {
                const Deadline hungUp = Clock::now() + milliseconds(1000);
                if (Command("ATH", hungUp))
                    WaitForLine("OK", hungUp);
                log_.Write(kLogEvents, "modem hung up");
            } else {
                log_.Write(kLogErrors, "modem: no OK to the escape; dropping DTR");
            }
        } else if (phase_ == Phase::Dial) {
            AbortDial(Deadline::max());
        }
        Abandon();
    }

protected:
    // The modem reports a lost carrier with a "NO CARRIER" line amid the data.
    bool Inspect(const uint8_t* data, std::size_t size) override {
        if (phase_ != Phase::Online)
            return true;
        for (std::size_t i = 0; i < size; ++i) {
            const char c = static_cast<char>(data[i]);
            if (c == '\r' || c == '\n') {
                if (online_ == "NO CARRIER") {
                    lastError_ = "modem: NO CARRIER";
                    log_.Write(kLogEvents, "modem: carrier lost");
                    phase_ = Phase::Idle;
                    online_.clear();
                    return false;
                }
                online_.clear();
            } else if (online_.size() <= std::strlen("NO CARRIER")) {
                online_ += c; // a longer line can no longer match
            }
        }
        return true;
    }

private:
    enum class Phase { Idle, Init, Dial, Online };

    // A modem reports within seconds to the init string; a dial (S7) may take 50 s.
    static constexpr auto kInitLimit = std::chrono::seconds(3);
    static constexpr auto kDialLimit = std::chrono::seconds(65);
    // The escape's guard time (S12 = 50, one second) and a little more.
    static constexpr auto kGuardTime = milliseconds(1100);
    // Result lines are short; longer text without a line end is not a result.
    static constexpr std::size_t kMaxResultLine = 80;

    bool Command(const std::string& command, Deadline deadline) {
        const std::string line = command + "\r";
        return Send(reinterpret_cast<const uint8_t*>(line.data()), line.size(), deadline);
    }

    bool Dial(Deadline deadline) {
        // A printable DialOption is the dial modifier after ATD (119 'w': wait for dial tone).
        std::string dial = "ATD";
        if (dialOption_ >= 0x21 && dialOption_ < 0x7F)
            dial += static_cast<char>(dialOption_);
        dial += number_;
        if (!Command(dial, deadline)) {
            Abandon();
            return false;
        }
        phase_ = Phase::Dial;
        phaseStarted_ = Clock::now();
        return true;
    }

    // Any character ends a dial under way; the modem then reports and the line goes.
    void AbortDial(Deadline deadline) {
        static constexpr uint8_t kCr[] = {'\r'};
        if (fd_ >= 0 && phase_ == Phase::Dial && ::write(fd_, kCr, 1) == 1)
            WaitForLine("", std::min(deadline, Clock::now() + milliseconds(300)));
        Abandon();
    }

    // Waits for the line (any line when empty); false at the deadline or when the
    // call is found gone.
    bool WaitForLine(const std::string& expected, Deadline deadline) {
        std::string line;
        while (NextLine(line, deadline) > 0) {
            if (expected.empty() || line == expected)
                return true;
            if (line == "NO CARRIER")
                return false;
        }
        return false;
    }

    // The next non-empty result line, or kTimedOut, kBroken or kCancelled. Text
    // that grows past a result's length without a line end is dropped.
    long NextLine(std::string& line, Deadline deadline) {
        for (;;) {
            for (std::size_t end; (end = pending_.find_first_of("\r\n")) != std::string::npos;) {
                std::string text = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                const bool whole = !discarding_;
                discarding_ = false;
                if (whole && !text.empty()) {
                    line = std::move(text);
                    return 1;
                }
            }
            if (pending_.size() > kMaxResultLine) {
                if (!discarding_)
                    log_.Write(kLogErrors, "modem: text without a line end dropped");
                pending_.clear();
                discarding_ = true;
            }
            if (Clock::now() >= deadline)
                return kTimedOut;
            uint8_t buffer[64];
            const long n = SerialTransport::Receive(buffer, sizeof(buffer), deadline);
            if (n <= 0)
                return n;
            pending_.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
        }
    }

    std::string init_;
    std::string number_;
    uint8_t dialOption_;
    Phase phase_ = Phase::Idle;
    Clock::time_point phaseStarted_{};
    Clock::time_point lastSent_{};
    std::string pending_; // command-mode text not yet split into lines
    bool discarding_ = false;
    std::string online_; // the current line of online data, as far as it could be a result
};

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};

// One getaddrinfo on a thread of its own, so that the caller can wait for it no
// longer than its deadline.
struct Lookup {
    Lookup(const std::string& host, const std::string& service, int type) {
        std::thread([this, host, service, type] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = type;
            addrinfo* found = nullptr;
            const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
            std::lock_guard lock(mutex);
            result = found;
            error = rc;
            done = true;
            finished.notify_all();
        }).swap(thread);
    }
    ~Lookup() {
        thread.join();
        if (result)
            freeaddrinfo(result);
    }

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
    addrinfo* result = nullptr;
    std::thread thread;
};

// Lookups left behind while still under way. They are joined when they have ended
// and, at the latest, when the library is unloaded: no thread may still run its
// code then.
class AbandonedLookups {
public:
    static AbandonedLookups& Instance() {
        static AbandonedLookups instance;
        return instance;
    }
    void Add(std::unique_ptr<Lookup> lookup) {
        std::lock_guard lock(mutex_);
        lookups_.push_back(std::move(lookup));
    }
    void JoinEnded() {
        std::lock_guard lock(mutex_);
        std::erase_if(lookups_, [](const std::unique_ptr<Lookup>& lookup) {
            std::lock_guard done(lookup->mutex);
            return lookup->done;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
};

// Name resolution that a request can leave at its deadline and come back to: a
// lookup still under way is waited for by the next attempt, not begun again.
class Resolver {
public:
    Resolver(std::string host, int32_t port, int type)
        : host_(std::move(host)), service_(std::to_string(port)), type_(type) {}
    ~Resolver() {
        if (lookup_)
            AbandonedLookups::Instance().Add(std::move(lookup_));
    }

    OpenResult Resolve(Deadline deadline, int cancelFd, std::vector<Address>& out,
                       std::string& error) {
        out.clear();
        // A numeric address needs no lookup and never waits.
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = type_;
        hints.ai_flags = AI_NUMERICHOST;
        addrinfo* result = nullptr;
        if (getaddrinfo(host_.c_str(), service_.c_str(), &hints, &result) == 0)
            return Take(result, out, error);
        AbandonedLookups::Instance().JoinEnded();
        if (!lookup_)
            lookup_ = std::make_unique<Lookup>(host_, service_, type_);
        {
            std::unique_lock lock(lookup_->mutex);
            while (!lookup_->done) {
                if (Clock::now() >= deadline || IsCancelled(cancelFd)) {
                    error = "look up " + host_ + ": still under way";
                    return OpenResult::Retry;
                }
                // Short slices, so that a cancel is seen soon.
                lookup_->finished.wait_until(lock,
                                             std::min(deadline, Clock::now() + milliseconds(50)));
            }
        }
        const std::unique_ptr<Lookup> lookup = std::move(lookup_);
        const int rc = lookup->error;
        if (rc == 0)
            return Take(std::exchange(lookup->result, nullptr), out, error);
        error = "look up " + host_ + ": " + gai_strerror(rc);
        switch (rc) {
        case EAI_NONAME:
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
        case EAI_FAIL:
        case EAI_SERVICE:
            return OpenResult::Hopeless;
        case EAI_AGAIN: // no name server answers: the same, tried for a few seconds
            return OpenResult::Refused;
        default:
            return OpenResult::Retry;
        }
    }

private:
    // Opened only with an address to try.
    OpenResult Take(addrinfo* result, std::vector<Address>& out, std::string& error) const {
        for (const addrinfo* a = result; a; a = a->ai_next) {
            if (a->ai_addrlen > sizeof(sockaddr_storage))
                continue;
            Address address;
            std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
            address.length = a->ai_addrlen;
            address.family = a->ai_family;
            out.push_back(address);
        }
        freeaddrinfo(result);
        if (!out.empty())
            return OpenResult::Opened;
        error = "look up " + host_ + ": no address";
        return OpenResult::Hopeless;
    }

    std::string host_, service_;
    int type_;
    std::unique_ptr<Lookup> lookup_;
};

const sockaddr_in6* Ipv6Of(const Address& address) {
    return address.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address.storage)
                                      : nullptr;
}

bool IsIpv6Multicast(const Address& address) {
    const sockaddr_in6* a = Ipv6Of(address);
    return a && IN6_IS_ADDR_MULTICAST(&a->sin6_addr);
}

// Why the address cannot carry the link, or nothing. The kernel would only answer
// such an address with "network unreachable" or "invalid argument", attempt after
// attempt, where waiting cannot help.
std::string Unusable(const Address& address, bool stream) {
    const sockaddr_in6* a = Ipv6Of(address);
    if (!a)
        return {};
    if (stream && IN6_IS_ADDR_MULTICAST(&a->sin6_addr))
        return "a multicast group carries no TCP stream";
    // A link-local address or group exists once on every link: which one is meant
    // cannot be guessed, and a guess could send the login to a network nobody chose.
    if (a->sin6_scope_id == 0 &&
        (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&a->sin6_addr) ||
         IN6_IS_ADDR_MC_NODELOCAL(&a->sin6_addr)))
        return "a link-local address needs its interface, as in fe80::1%eth0 or ff02::1%eth0";
    return {};
}

class TcpTransport : public FdTransport {
public:
    TcpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
        : FdTransport(cancelFd), host_(HostOf(params)), port_(params.Port),
          resolver_(host_, port_, SOCK_STREAM), log_(log) {}

    // Each address of the name gets its share of the time left, so that one that
    // never answers (an unreachable IPv6 route) leaves time for the next.
    OpenResult Open(Deadline deadline) override {
        Abandon();
        std::vector<Address> addresses;
        const OpenResult resolved = resolver_.Resolve(deadline, cancelFd_, addresses, lastError_);
        if (resolved != OpenResult::Opened)
            return resolved;
        std::string why;
        std::erase_if(addresses, [&why](const Address& address) {
            std::string reason = Unusable(address, true);
            const bool unusable = !reason.empty();
            if (unusable)
                why = std::move(reason);
            return unusable;
        });
        if (addresses.empty()) {
            lastError_ = Endpoint(host_, port_) + ": " + why;
            return OpenResult::Hopeless;
        }
        bool allRefused = true;
        for (std::size_t i = 0; i < addresses.size(); ++i) {
            const auto now = Clock::now();
            if (now >= deadline) {
                allRefused = false;
                break;
            }
            const Deadline share = now + (deadline - now) / static_cast<long>(addresses.size() - i);
            const int error = Connect(addresses[i], share);
            if (error == 0) {
                socket_ = true;
                const int one = 1;
                setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
                log_.Write(kLogEvents, "TCP connected to " + Endpoint(host_, port_));
                return OpenResult::Opened;
            }
            if (error != ECONNREFUSED)
                allRefused = false;
        }
        return allRefused ? OpenResult::Refused : OpenResult::Retry;
    }

private:
    // 0 with fd_ set, or the error.
    int Connect(const Address& address, Deadline deadline) {
        const int fd = ::socket(address.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            const int error = errno;
            lastError_ = ErrnoText("socket", error);
            return error;
        }
        int error = 0;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) !=
            0) {
            error = errno;
            if (error == EINPROGRESS) {
                const Wait wait = WaitFor(fd, POLLOUT, deadline, cancelFd_);
                if (wait == Wait::Ready) {
                    socklen_t length = sizeof(error);
                    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
                } else {
                    error = ETIMEDOUT;
                }
            }
        }
        if (error != 0) {
            lastError_ = ErrnoText("connect to " + Endpoint(host_, port_), error);
            ::close(fd);
            return error;
        }
        fd_ = fd;
        return 0;
    }

    std::string host_;
    int32_t port_;
    Resolver resolver_;
    LinkLog& log_;
};

// Every request goes out as one datagram to the address: a board's own, an IPv4
// broadcast address or an IPv6 multicast group (IPv6 has no broadcast); the answer
// is taken from whichever address it comes, since the board answers from its own.
class UdpTransport : public Transport {
public:
    UdpTransport(const TConnParams& params, LinkLog& log, int cancelFd)
        : Transport(cancelFd), host_(HostOf(params)), port_(params.Port),
          resolver_(host_, port_, SOCK_DGRAM), log_(log) {}
    ~UdpTransport() override { UdpTransport::Abandon(); }

    OpenResult Open(Deadline deadline) override {
        Abandon();
        std::vector<Address> addresses;
        const OpenResult resolved = resolver_.Resolve(deadline, cancelFd_, addresses, lastError_);
        if (resolved != OpenResult::Opened)
            return resolved;
        target_ = addresses.front();
        if (const std::string why = Unusable(target_, false); !why.empty()) {
            lastError_ = Endpoint(host_, port_) + ": " + why;
            return OpenResult::Hopeless;
        }
        fd_ = ::socket(target_.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            lastError_ = ErrnoText("socket");
            return OpenResult::Retry;
        }
        if (target_.family == AF_INET) {
            const int one = 1;
            setsockopt(fd_, SOL_SOCKET, SO_BROADCAST, &one, sizeof(one));
        } else if (IsIpv6Multicast(target_) && !KeepToOneLink(Ipv6Of(target_)->sin6_scope_id)) {
            Abandon();
            return OpenResult::Hopeless;
        }
        log_.Write(kLogEvents, "UDP link to " + Endpoint(host_, port_));
        return OpenResult::Opened;
    }

    void Abandon() override {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool IsOpen() const override { return fd_ >= 0; }
    bool Resends() const override { return true; }

    bool Send(const uint8_t* data, std::size_t size, Deadline deadline) override {
        for (;;) {
            if (::sendto(fd_, data, size, 0, reinterpret_cast<const sockaddr*>(&target_.storage),
                         target_.length) == static_cast<ssize_t>(size))
                return true;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN) {
                lastError_ = ErrnoText("sendto");
                return false;
            }
            if (!AwaitWritable(fd_, deadline))
                return false;
        }
    }

    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override {
        for (;;) {
            const ssize_t n = ::recvfrom(fd_, buffer, size, 0, nullptr, nullptr);
            if (n > 0)
                return n;
            if (n == 0 || errno == EINTR)
                continue; // an empty datagram carries nothing
            // An ICMP error for an earlier datagram is no broken link: datagrams go
            // on being sent, and a board that comes back answers them.
            if (errno == ECONNREFUSED)
                continue;
            if (errno != EAGAIN) {
                lastError_ = ErrnoText("recvfrom");
                return kBroken;
            }
            if (const std::optional<long> end = AwaitReadable(fd_, deadline))
                return *end;
        }
    }

    void Drain(Deadline deadline) override {
        uint8_t scratch[512];
        for (std::size_t total = 0; fd_ >= 0 && total < kDrainLimit && Clock::now() < deadline;) {
            const ssize_t n = ::recv(fd_, scratch, sizeof(scratch), 0);
            if (n < 0 && errno != EINTR && errno != ECONNREFUSED)
                return;
            total += n > 0 ? static_cast<std::size_t>(n) : 1;
        }
    }

private:
    // Sends to the group as a broadcast is sent: on one link (the zone's interface,
    // else the one the routing table names) and never past a router.
    bool KeepToOneLink(uint32_t interface) {
        const int hops = 1;
        const auto index = static_cast<unsigned>(interface);
        if (setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops)) != 0 ||
            (index != 0 &&
             setsockopt(fd_, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) != 0)) {
            lastError_ = ErrnoText("multicast to " + Endpoint(host_, port_));
            return false;
        }
        return true;
    }

    std::string host_;
    int32_t port_;
    Resolver resolver_;
    LinkLog& log_;
    int fd_ = -1;
    Address target_;
};

} // namespace

void KeepAbandonedLookups() {
    AbandonedLookups::Instance();
}

std::unique_ptr<Transport> MakeTransport(const TConnParams& params, LinkLog& log, int cancelFd) {
    switch (params.Kind) {
    case 1:
        return std::make_unique<SerialTransport>(params, log, cancelFd);
    case 2:
        return std::make_unique<ModemTransport>(params, log, cancelFd);
    case 3:
    case 4:
        return std::make_unique<TcpTransport>(params, log, cancelFd);
    case 5:
        return std::make_unique<UdpTransport>(params, log, cancelFd);
    default:
        return nullptr;
    }
}

} // namespace orvexlink
