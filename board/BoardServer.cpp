#include "BoardServer.h"

#include "HostPort.h"
#include "OrvexFraming.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

namespace {

volatile std::sig_atomic_t gStop = 0;
void OnSignal(int) {
    gStop = 1;
}

constexpr auto kDemoPeriod = std::chrono::milliseconds(400);
// Lines longer than this are no command of ours; the text is dropped.
constexpr std::size_t kMaxLine = 4096;
// Output that a peer leaves unread beyond this is thrown away: the line is clogged.
constexpr std::size_t kMaxUnsent = 64 * 1024;
// What the impaired network holds at most; see Fly.
constexpr std::size_t kMaxInFlight = 16 * 1024 * 1024;
// A flood adds to a link only while less than this waits to leave on it.
constexpr std::size_t kFloodBacklog = 4096;

void SetNonBlocking(int fd) {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Decimal, or hexadecimal after "0x".
bool ParseNumber(const std::string& text, long low, long high, long& value) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    long parsed = 0;
    const auto [end, error] = std::from_chars(first, last, parsed, hex ? 16 : 10);
    if (first == last || error != std::errc() || end != last || parsed < low || parsed > high)
        return false;
    value = parsed;
    return true;
}

// A share in per cent, 0-100, decimals allowed.
bool ParsePercent(const std::string& text, double& value) {
    double parsed = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !(parsed >= 0) || parsed > 100)
        return false;
    value = parsed;
    return true;
}

std::string FormatVersionWord(uint32_t v) {
    return std::to_string(v >> 24) + "." + std::to_string(v >> 16 & 0xFF) + "." +
           std::to_string(v >> 8 & 0xFF) + "." + std::to_string(v & 0xFF);
}

bool IsLoopback(const in_addr& address) {
    return (ntohl(address.s_addr) >> 24) == 127;
}

// A numeric address of either family to bind, at the port; brackets around an IPv6
// literal are taken off. False, with a message on stderr, for anything else.
bool ParseAddress(const std::string& written, int port, SocketAddress& out) {
    if (NumericAddress(written, port, out.address, out.length))
        return true;
    std::fprintf(stderr, "pylox-board: not an IPv4 or IPv6 address: %s\n",
                 orvexlink::Unbracketed(written).c_str());
    return false;
}

int PortOf(const SocketAddress& address) {
    const auto& a = address.address;
    return ntohs(a.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(a).sin6_port
                                         : reinterpret_cast<const sockaddr_in&>(a).sin_port);
}

// Takes over PATH for a socket or link of ours, removing only what an earlier run
// of ours could have left there (a socket or a symbolic link), never a file.
bool ClaimPath(const std::string& path, mode_t kind) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT;
    if ((st.st_mode & S_IFMT) != kind) {
        errno = EEXIST;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

bool IsOfKind(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

} // namespace

struct BoardServer::Link {
    Link(uint64_t i, LinkKind k, int f) : id(i), kind(k), fd(f) {}
    uint64_t id;
    LinkKind kind;
    int fd;
    orvexlink::FrameDecoder decoder{orvexlink::kProtocolAny};
    std::string line;     // control command lines
    SerialPacing in, out; // the wire each way (paced on a serial line or a trickle)
    std::string unsent;   // taken off the wire, not yet taken by the peer
    // When the last piece through the network arrives, each way: a stream keeps order.
    Clock::time_point inArrival{}, outArrival{};
    Clock::time_point opened = Clock::now();
    bool orphaned = false; // forgotten by the board, see Orphaned
};

// An answer on its way: to a link (by id, so a link that went meanwhile is skipped)
// or, with linkId 0, to a UDP peer.
struct BoardServer::Pending {
    uint64_t linkId;
    SocketAddress peer;
    std::string bytes;
    std::optional<std::chrono::milliseconds> again; // sent once more this much later
};

// Bytes crossing the impaired network, to the board (inbound) or from it.
struct BoardServer::Flight {
    bool inbound;
    uint64_t linkId; // 0: a datagram
    SocketAddress peer;
    std::string bytes;
};

BoardServer::BoardServer(const BoardOptions& options)
    : options_(options), core_(options.stateFile) {
    core_.SetFirmware(options.firmware);
    core_.SetNAnswer(options.nAnswer);
}

BoardServer::~BoardServer() {
    for (auto& link : links_)
        if (link->fd != STDIN_FILENO)
            ::close(link->fd);
    for (int fd : {tcpListener_, udpSocket_, udpHearing_, controlListener_, ptySlave_, dtrWatch_})
        if (fd >= 0)
            ::close(fd);
    if (controlListener_ >= 0 && IsOfKind(options_.controlSocket, S_IFSOCK))
        ::unlink(options_.controlSocket.c_str());
    if (!options_.ptyLink.empty() && !ptyName_.empty()) {
        std::error_code ec;
        if (std::filesystem::read_symlink(options_.ptyLink, ec) == ptyName_)
            ::unlink(options_.ptyLink.c_str());
    }
}

bool BoardServer::Start() {
    // SIGINT and SIGTERM are let through only while the loop waits, so that a stop
    // request can never fall between the check and the wait.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stops, &waitMask_);
    sigdelset(&waitMask_, SIGINT);
    sigdelset(&waitMask_, SIGTERM);

    if ((options_.tcpPort >= 0 && !OpenTcp()) || (options_.udpPort >= 0 && !OpenUdp()) ||
        (options_.pty && !OpenPty()) || (!options_.controlSocket.empty() && !OpenControlSocket()))
        return false;
    for (const auto& [command, address] :
         {std::pair{"blackhole ", options_.blackhole}, std::pair{"station ", options_.station}}) {
        if (address.empty())
            continue;
        if (const std::string reply = Control(command + address); reply != "ok") {
            std::fprintf(stderr, "pylox-board: %s\n", reply.c_str());
            return false;
        }
    }
    if (options_.stdinControl)
        links_.push_back(std::make_unique<Link>(nextLinkId_++, LinkKind::Control, STDIN_FILENO));
    ApplyLineSpeeds();
    nextDemo_ = Clock::now();
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
}

bool BoardServer::OpenTcp() {
    SocketAddress address;
    if (!ParseAddress(options_.host, options_.tcpPort, address))
        return false;
    const int family = address.address.ss_family;
    tcpListener_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1, zero = 0;
    // A restarted board takes its port back at once, as the tool expects it there.
    setsockopt(tcpListener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    // "::" is every address of both families, whatever the system's default.
    if (family == AF_INET6)
        setsockopt(tcpListener_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
    // Room for a burst of short connections made before the board runs again: a full
    // queue drops the next attempt, and its connect takes a second more.
    if (::bind(tcpListener_, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0 ||
        ::listen(tcpListener_, 64) != 0) {
        std::fprintf(stderr, "pylox-board: tcp %s: %s\n",
                     orvexlink::JoinHostPort(options_.host, options_.tcpPort).c_str(),
                     std::strerror(errno));
        return false;
    }
    address.length = sizeof(address.address);
    getsockname(tcpListener_, reinterpret_cast<sockaddr*>(&address.address), &address.length);
    std::printf("tcp %d\n", PortOf(address));
    return true;
}

bool BoardServer::OpenUdp() {
    SocketAddress address, group;
    if (!ParseAddress(options_.udpBind, options_.udpPort, address) ||
        (!options_.udpGroup.empty() && !ParseAddress(options_.udpGroup, 0, group)))
        return false;
    const int family = address.address.ss_family;
    const auto fail = [&](const char* what, const std::string& where) {
        std::fprintf(stderr, "pylox-board: udp %s %s: %s\n", what,
                     orvexlink::JoinHostPort(where, PortOf(address)).c_str(), std::strerror(errno));
        return false;
    };
    const auto& group6 = reinterpret_cast<const sockaddr_in6&>(group.address);
    if (!options_.udpGroup.empty() &&
        (group.address.ss_family != AF_INET6 || !IN6_IS_ADDR_MULTICAST(&group6.sin6_addr) ||
         family != AF_INET6)) {
        std::fprintf(stderr, "pylox-board: --udp-group needs an IPv6 multicast group and an IPv6 "
                             "--udp-bind address\n");
        return false;
    }
    if (!options_.udpGroup.empty() && group6.sin6_scope_id == 0 &&
        (IN6_IS_ADDR_MC_LINKLOCAL(&group6.sin6_addr) ||
         IN6_IS_ADDR_MC_NODELOCAL(&group6.sin6_addr))) {
        std::fprintf(stderr,
                     "pylox-board: a link-local multicast group needs its interface, as "
                     "in ff02::1%%eth0: %s\n",
                     options_.udpGroup.c_str());
        return false;
    }
    udpSocket_ = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1, zero = 0;
    if (family == AF_INET6) {
        setsockopt(udpSocket_, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof(zero));
        // The board hears a group only through the socket that joined it, not also
        // here when bound to "::" (which would answer every request twice).
        setsockopt(udpSocket_, IPPROTO_IPV6, IPV6_MULTICAST_ALL, &zero, sizeof(zero));
        // The group's socket shares the port.
        if (!options_.udpGroup.empty())
            setsockopt(udpSocket_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    }
    if (::bind(udpSocket_, reinterpret_cast<sockaddr*>(&address.address), address.length) != 0)
        return fail("bind", options_.udpBind);
    address.length = sizeof(address.address);
    getsockname(udpSocket_, reinterpret_cast<sockaddr*>(&address.address), &address.length);
    if (family == AF_INET &&
        IsLoopback(reinterpret_cast<const sockaddr_in&>(address.address).sin_addr)) {
        // A socket bound to one address hears no broadcasts. On loopback a second one
        // on the loopback broadcast address hears them, and the answers still leave
        // from the board's own address, so nothing the board sends ever leaves this
        // machine.
        sockaddr_in broadcast = reinterpret_cast<const sockaddr_in&>(address.address);
        broadcast.sin_addr.s_addr = htonl(0x7FFFFFFF); // 127.255.255.255
        udpHearing_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::bind(udpHearing_, reinterpret_cast<sockaddr*>(&broadcast), sizeof(broadcast)) != 0)
            return fail("broadcast bind", "127.255.255.255");
    } else if (!options_.udpGroup.empty()) {
        // Bound to the group with its zone, the socket hears the group on that
        // interface alone; answers leave from the board's own address.
        reinterpret_cast<sockaddr_in6&>(group.address).sin6_port =
            reinterpret_cast<const sockaddr_in6&>(address.address).sin6_port;
        ipv6_mreq join{};
        join.ipv6mr_multiaddr = group6.sin6_addr;
        join.ipv6mr_interface = group6.sin6_scope_id;
        udpHearing_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        setsockopt(udpHearing_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        if (::bind(udpHearing_, reinterpret_cast<sockaddr*>(&group.address), group.length) != 0)
            return fail("group bind", options_.udpGroup);
        if (setsockopt(udpHearing_, IPPROTO_IPV6, IPV6_JOIN_GROUP, &join, sizeof(join)) != 0)
            return fail("join", options_.udpGroup);
    }
    std::printf("udp %d\n", PortOf(address));
    return true;
}

bool BoardServer::OpenPty() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 || !::ptsname(master)) {
        std::perror("pylox-board: pty");
        return false;
    }
    ptyName_ = ::ptsname(master);
    // Holding the slave side open keeps the line alive while the tool closes and
    // reopens it (no hang-up, no lost input), and makes it raw before anyone opens it.
    ptySlave_ = ::open(ptyName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (ptySlave_ < 0 || tcgetattr(ptySlave_, &tio) != 0) {
        std::perror("pylox-board: pty slave");
        ::close(master);
        return false;
    }
    cfmakeraw(&tio);
    tcsetattr(ptySlave_, TCSANOW, &tio);
    SetNonBlocking(master);
    links_.push_back(std::make_unique<Link>(nextLinkId_++, LinkKind::Pty, master));
    ptyLinkId_ = links_.back()->id;
    if (options_.modem) {
        // A pseudo-terminal has no DTR wire: a caller that closes its last descriptor
        // of the line has dropped DTR, as closing a serial port does. The kernel tells
        // us of every open and close of the device, not of our own slave's.
        dtrWatch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (dtrWatch_ < 0 || ::inotify_add_watch(dtrWatch_, ptyName_.c_str(),
                                                 IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
            std::perror("pylox-board: pty watch");
            ::close(master);
            return false;
        }
    }
    if (!options_.ptyLink.empty()) {
        std::error_code ec;
        const auto folder = std::filesystem::path(options_.ptyLink).parent_path();
        if (!folder.empty())
            std::filesystem::create_directories(folder, ec);
        if (!ClaimPath(options_.ptyLink, S_IFLNK) ||
            ::symlink(ptyName_.c_str(), options_.ptyLink.c_str()) != 0) {
            std::fprintf(stderr, "pylox-board: pty link %s: %s\n", options_.ptyLink.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    std::printf("pty %s\n", ptyName_.c_str());
    return true;
}

bool BoardServer::OpenControlSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (options_.controlSocket.size() >= sizeof(address.sun_path)) {
        std::fprintf(stderr, "pylox-board: control socket path too long\n");
        return false;
    }
    std::memcpy(address.sun_path, options_.controlSocket.c_str(), options_.controlSocket.size());
    controlListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (!ClaimPath(options_.controlSocket, S_IFSOCK) ||
        ::bind(controlListener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(controlListener_, 4) != 0) {
        std::fprintf(stderr, "pylox-board: control socket %s: %s\n", options_.controlSocket.c_str(),
                     std::strerror(errno));
        ::close(controlListener_);
        controlListener_ = -1;
        return false;
    }
    return true;
}

std::optional<BoardServer::Clock::time_point> BoardServer::NextWake() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    const auto maybe = [&](std::optional<Clock::time_point> t) {
        if (t)
            consider(*t);
    };
    if (options_.demo)
        consider(nextDemo_);
    if (!pending_.empty())
        consider(pending_.begin()->first);
    if (!flights_.empty())
        consider(flights_.begin()->first);
    for (const auto& link : links_) {
        maybe(link->in.NextWake());
        if (link->unsent.empty()) // else the peer's reading wakes us
            maybe(link->out.NextWake());
    }
    if (options_.modem)
        maybe(modem_.NextWake());
    maybe(noise_.NextWake());
    maybe(pulses_.NextWake());
    return next;
}

void BoardServer::Run() {
    while (!quit_ && !gStop) {
        std::vector<pollfd> fds;
        for (int fd : {tcpListener_, udpSocket_, udpHearing_, controlListener_, dtrWatch_})
            if (fd >= 0)
                fds.push_back({fd, POLLIN, 0});
        const std::size_t firstLink = fds.size();
        std::vector<uint64_t> ids;
        const bool networkFull = flightBytes_ >= kMaxInFlight;
        for (const auto& link : links_) {
            const bool hold = networkFull && link->kind == LinkKind::Tcp;
            fds.push_back(
                {link->fd,
                 static_cast<short>((hold ? 0 : POLLIN) | (link->unsent.empty() ? 0 : POLLOUT)),
                 0});
            ids.push_back(link->id);
        }
        timespec timeout{};
        const auto wake = NextWake();
        if (wake) {
            const auto ns = std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - Clock::now()).count());
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        if (::ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &waitMask_) < 0 &&
            errno != EINTR)
            break;
        // Before any request is read: a pulse that ends now is seen as ended.
        pulses_.Apply(core_.Status().Bytes(), Clock::now());
        for (std::size_t i = 0; i < firstLink; ++i) {
            if (!(fds[i].revents & POLLIN))
                continue;
            if (fds[i].fd == tcpListener_)
                Accept(tcpListener_, LinkKind::Tcp);
            else if (fds[i].fd == controlListener_)
                Accept(controlListener_, LinkKind::Control);
            else if (fds[i].fd == dtrWatch_)
                ReadDtr();
            else
                ReadDatagram(fds[i].fd);
        }
        // By id: a control command may close other links on the way.
        for (std::size_t i = firstLink; i < fds.size(); ++i) {
            Link* link = Find(ids[i - firstLink]);
            if (link && (fds[i].revents & POLLOUT))
                Flush(*link);
            link = Find(ids[i - firstLink]);
            if (link && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                Read(*link);
        }
        const auto now = Clock::now();
        DeliverFlights(now);
        ServicePty(now);
        if (options_.demo && now >= nextDemo_) {
            DemoStep(demoStep_++, core_.Status());
            nextDemo_ = now + kDemoPeriod;
        }
        FlushDue(now);
        SendFlood(now);
        std::vector<uint64_t> waiting;
        for (const auto& link : links_)
            if (link->out.Queued() > 0 && link->unsent.empty())
                waiting.push_back(link->id);
        for (uint64_t id : waiting)
            if (Link* link = Find(id))
                Flush(*link);
    }
}

std::optional<std::string> BoardServer::LineControl(const std::vector<std::string>& words) {
    using Ms = std::chrono::milliseconds;
    const std::string command = words.empty() ? "" : words[0];
    const std::size_t args = words.empty() ? 0 : words.size() - 1;
    const std::string what = args >= 1 ? words[1] : "";
    const std::string malformed = "error usage: ";
    long x = 0, y = 0;
    double share = 0;

    if (command == "twice") {
        if (args != 1 || (what != "off" && !ParseNumber(what, 0, 60000, x)))
            return malformed + "twice MS|off";
        faults_.twice = what == "off" ? std::nullopt : std::optional(Ms(x));
        return "ok";
    }
    if (command == "pulse") {
        long value = 0, count = 1, gap = 0;
        if ((args != 3 && args != 5) || !ParseNumber(words[1], 0, kStatusSize - 1, x) ||
            !ParseNumber(words[2], 0, 255, value) || !ParseNumber(words[3], 1, 3600000, y) ||
            (args == 5 && (!ParseNumber(words[4], 1, 1000000, count) ||
                           !ParseNumber(words[5], 1, 3600000, gap))))
            return malformed + "pulse BYTE VALUE MS [COUNT GAP] (byte 0-70, value 0-255)";
        pulses_.Start(static_cast<std::size_t>(x), static_cast<uint8_t>(value), Ms(y),
                      static_cast<unsigned>(count), Ms(gap), core_.Status().Bytes(), Clock::now());
        return "ok";
    }
    if (command == "baud") {
        if (args != 1 || !ParseNumber(what, 0, 4000000, x) || (x > 0 && x < 50))
            return malformed + "baud RATE (50-4000000, 0 for no pacing)";
        baud_ = static_cast<unsigned>(x);
        ApplyLineSpeeds();
        return "ok";
    }
    if (command == "trickle") {
        if (args != 1 || !ParseNumber(what, 0, 60000, x))
            return malformed + "trickle MS (0 for off)";
        noise_.trickle = Ms(x);
        ApplyLineSpeeds();
        return "ok";
    }
    if (command == "flood") {
        const auto kind = what == "garbage" ? LineNoise::Flood::Garbage
                          : what == "marks" ? LineNoise::Flood::Marks
                                            : LineNoise::Flood::Off;
        if (args != 1 || (kind == LineNoise::Flood::Off && what != "off"))
            return malformed + "flood garbage|marks|off";
        noise_.SetFlood(kind, Clock::now());
        return "ok";
    }
    if (command == "modem") {
        if (what == "dial" || what == "guard") {
            if (args != 2 || !ParseNumber(words[2], 0, what == "dial" ? 600000 : 5100, x))
                return malformed + "modem " + what + " MS";
            (what == "dial" ? modem_.settings.dial : modem_.settings.guard) = Ms(x);
            return "ok";
        }
        if (what == "split") {
            if (args != 3 || !ParseNumber(words[2], 1, 64, x) ||
                !ParseNumber(words[3], 0, 10000, y))
                return malformed + "modem split PIECES GAP_MS (pieces 1-64)";
            modem_.settings.pieces = static_cast<unsigned>(x);
            modem_.settings.pieceGap = Ms(y);
            return "ok";
        }
        if (what == "busy" || what == "lose") {
            if (args > 3 || (args >= 2 && !ParseNumber(words[2], 0, 1000000, x)) ||
                (what == "busy" ? !modem_.SetBusyResult(args == 3 ? words[3] : "busy") : args == 3))
                return malformed + "modem " + what + " [COUNT]" +
                       (what == "busy" ? " [busy|no-carrier|no-dialtone|no-answer]" : "");
            (what == "busy" ? modem_.busy : modem_.lose) = args >= 2 ? static_cast<unsigned>(x) : 1;
            return "ok";
        }
        const std::string value = args == 2 ? words[2] : "";
        if (what == "echo" && (value == "on" || value == "off")) {
            modem_.SetEcho(value == "on");
            return "ok";
        }
        if (what == "results" && (value == "verbose" || value == "numeric")) {
            modem_.SetNumeric(value == "numeric");
            return "ok";
        }
        return malformed + "modem dial MS, modem guard MS, modem split PIECES GAP, modem busy [N], "
                           "modem lose [N], modem echo on|off, modem results verbose|numeric";
    }
    if (command == "net") {
        if (what == "delay" || what == "jitter" || what == "copy-delay") {
            if (args != 2 || !ParseNumber(words[2], 0, 60000, x))
                return malformed + "net " + what + " MS";
            (what == "delay"    ? net_.delay
             : what == "jitter" ? net_.jitter
                                : net_.copyDelay) = Ms(x);
            return "ok";
        }
        if (what == "loss" || what == "duplicate" || what == "reorder") {
            if (args != 2 || !ParsePercent(words[2], share))
                return malformed + "net " + what + " PERCENT (0-100)";
            (what == "loss"        ? net_.loss
             : what == "duplicate" ? net_.duplicate
                                   : net_.reorder) = share;
            return "ok";
        }
        if (what == "seed") {
            if (args != 2 || !ParseNumber(words[2], 0, 0xFFFFFFFFL, x))
                return malformed + "net seed N";
            net_.Seed(static_cast<uint32_t>(x));
            return "ok";
        }
        return malformed +
               "net delay|jitter|copy-delay MS, net loss|duplicate|reorder PERCENT, net seed N";
    }
    return std::nullopt;
}

std::optional<std::string> BoardServer::PeerControl(const std::vector<std::string>& words) {
    const std::string command = words.empty() ? "" : words[0];
    const std::size_t args = words.empty() ? 0 : words.size() - 1;
    const std::string malformed = "error usage: ";
    long x = 0;
    if (command == "orphan") {
        if (args == 0) {
            for (auto& link : links_)
                link->orphaned = link->orphaned || link->kind == LinkKind::Tcp;
            return "ok";
        }
        if (args != 2 || words[1] != "after" ||
            (words[2] != "off" && !ParseNumber(words[2], 0, 86400000, x)))
            return malformed + "orphan, orphan after MS|off";
        orphanAfter_ =
            words[2] == "off" ? std::nullopt : std::optional(std::chrono::milliseconds(x));
        return "ok";
    }
    if (command == "blackhole" || command == "station") {
        if (args != 1)
            return malformed + command + " ADDRESS|off";
        const bool tcp = command == "blackhole";
        if (words[1] == "off") {
            tcp ? blackhole_.Close() : station_.Close();
            return "ok";
        }
        const int listener = tcp ? tcpListener_ : udpSocket_;
        if (listener < 0)
            return std::string("error ") + command + " needs the board's " +
                   (tcp ? "--tcp" : "--udp") + " port";
        SocketAddress own;
        own.length = sizeof(own.address);
        getsockname(listener, reinterpret_cast<sockaddr*>(&own.address), &own.length);
        std::string why;
        if (!(tcp ? blackhole_.Open(words[1], PortOf(own), why)
                  : station_.Open(words[1], PortOf(own), why)))
            return "error " + command + " " + why;
        return "ok";
    }
    if (command == "get" && args == 1 && words[1] == "streams") {
        int open = 0, orphaned = 0;
        for (auto& link : links_)
            if (link->kind == LinkKind::Tcp) {
                ++open;
                orphaned += Orphaned(*link);
            }
        return "streams open=" + std::to_string(open) + " orphaned=" + std::to_string(orphaned) +
               " orphan-after=" +
               (orphanAfter_ ? std::to_string(orphanAfter_->count()) + "ms" : std::string("off")) +
               " blackhole=" + blackhole_.Describe();
    }
    if (command == "get" && args == 1 && words[1] == "station")
        return station_.Describe();
    return std::nullopt;
}

bool BoardServer::Orphaned(Link& link) {
    if (link.kind == LinkKind::Tcp && !link.orphaned && orphanAfter_ &&
        Clock::now() - link.opened >= *orphanAfter_)
        link.orphaned = true;
    return link.orphaned;
}

BoardServer::Link* BoardServer::Find(uint64_t id) {
    for (auto& link : links_)
        if (link->id == id)
            return link.get();
    return nullptr;
}

void BoardServer::Accept(int listener, LinkKind kind) {
    // Every connection waiting, not one a wake-up: a burst of short connections would
    // otherwise fill the accept queue, and the system would drop the next attempt.
    int fd;
    while ((fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
        if (kind == LinkKind::Tcp) {
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        }
        links_.push_back(std::make_unique<Link>(nextLinkId_++, kind, fd));
    }
    ApplyLineSpeeds();
}

void BoardServer::CloseLink(Link& link) {
    if (link.id == ptyLinkId_)
        return; // the pseudo-terminal stays for the next caller
    if (link.fd != STDIN_FILENO)
        ::close(link.fd);
    const uint64_t id = link.id;
    links_.erase(
        std::remove_if(links_.begin(), links_.end(), [&](const auto& l) { return l->id == id; }),
        links_.end());
}

void BoardServer::Read(Link& link) {
    char buffer[1024];
    // Standard input stays blocking (its mode is shared with whoever started us);
    // one read after poll reported it readable does not block.
    const ssize_t n = ::read(link.fd, buffer, sizeof(buffer));
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return;
        // Whoever steers us on standard input is gone: a board left behind would
        // hold its ports for ever.
        if (link.fd == STDIN_FILENO)
            quit_ = true;
        CloseLink(link); // end of a peer
        return;
    }
    const auto size = static_cast<std::size_t>(n);
    if (link.kind == LinkKind::Control) {
        ReadControl(link, buffer, size);
        return;
    }
    const auto now = Clock::now();
    if (link.kind == LinkKind::Pty) {
        link.in.Push(std::string_view(buffer, size), now);
        ServicePty(now);
    } else if (Orphaned(link)) {
        return; // taken off the wire (the peer's kernel sees it delivered), never heard
    } else if (net_.Active()) {
        link.inArrival = net_.Stream(now, link.inArrival);
        Fly(link.inArrival, Flight{true, link.id, {}, std::string(buffer, size)});
    } else {
        Receive(link, std::string_view(buffer, size));
    }
}

void BoardServer::Receive(Link& link, std::string_view bytes) {
    if (bytes.empty() || Clock::now() < silentUntil_)
        return; // a silent board hears nothing
    link.decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TZelkBasicMsg request;
    int variant = orvexlink::kProtocolCurrent;
    while (link.decoder.Next(request, &variant))
        Answer(request, variant, link.id, nullptr);
}

void BoardServer::ServicePty(Clock::time_point now) {
    Link* link = Find(ptyLinkId_);
    if (!link)
        return;
    const std::string arrived = link->in.Take(now);
    if (!options_.modem) {
        Receive(*link, arrived);
        return;
    }
    const bool wasOnline = modem_.Online();
    const std::string data = arrived.empty() ? std::string() : modem_.Input(arrived, now);
    modem_.Tick(now);
    if (!wasOnline && modem_.Online())
        link->decoder.Reset(); // a new call: nothing from before it is a frame
    Receive(*link, data);      // only bytes that came while online are data
    if (const std::string out = modem_.TakeOutput(now); !out.empty())
        Write(*link, out);
}

void BoardServer::ReadDtr() {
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
                modem_.DtrDropped(Clock::now());
            }
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

void BoardServer::ReadControl(Link& link, const char* bytes, std::size_t size) {
    const uint64_t id = link.id; // a reply that cannot be written closes the link
    link.line.append(bytes, size);
    std::size_t end;
    while ((end = link.line.find('\n')) != std::string::npos) {
        std::string command = link.line.substr(0, end);
        link.line.erase(0, end + 1);
        if (!command.empty() && command.back() == '\r')
            command.pop_back();
        if (command.find_first_not_of(" \t") == std::string::npos)
            continue;
        const std::string reply = Control(command) + "\n";
        if (link.fd == STDIN_FILENO) {
            std::fputs(reply.c_str(), stdout);
            std::fflush(stdout);
        } else {
            Write(link, reply);
        }
        if (!Find(id))
            return;
    }
    if (link.line.size() > kMaxLine) {
        link.line.clear();
        const std::string reply = "error line too long\n";
        if (link.fd == STDIN_FILENO) {
            std::fputs(reply.c_str(), stdout);
            std::fflush(stdout);
        } else {
            Write(link, reply);
        }
    }
}

void BoardServer::ReadDatagram(int socket) {
    uint8_t buffer[2048];
    SocketAddress peer;
    peer.length = sizeof(peer.address);
    const ssize_t n = ::recvfrom(socket, buffer, sizeof(buffer), 0,
                                 reinterpret_cast<sockaddr*>(&peer.address), &peer.length);
    if (n <= 0 || (peer.address.ss_family != AF_INET && peer.address.ss_family != AF_INET6))
        return;
    lastUdpPeer_ = peer;
    const std::string bytes(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    if (!net_.Active()) {
        ReceiveDatagram(bytes, peer);
        return;
    }
    for (const auto at : net_.Datagram(Clock::now()))
        Fly(at, Flight{true, 0, peer, bytes});
}

void BoardServer::ReceiveDatagram(std::string_view bytes, const SocketAddress& peer) {
    if (Clock::now() < silentUntil_)
        return;
    // Each datagram stands alone: a frame never spans two of them.
    orvexlink::FrameDecoder decoder(orvexlink::kProtocolAny);
    decoder.Feed(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    TZelkBasicMsg request;
    int variant = orvexlink::kProtocolCurrent;
    while (decoder.Next(request, &variant))
        Answer(request, variant, 0, &peer);
}

void BoardServer::Answer(const TZelkBasicMsg& request, int variant, uint64_t linkId,
                         const SocketAddress* peer) {
    // The board acts on every request it hears (a dropped answer may follow a
    // committed write) and answers in the variant it was asked in.
    const TZelkBasicMsg answer = core_.Answer(request);
    if (peer)
        station_.Answer(request, answer, variant, peer->address, peer->length);
    auto out = faults_.Shape(answer, variant);
    if (!out)
        return;
    // Answers leave in the order they were made, as from a board that does one thing
    // at a time: a delayed answer holds back those behind it.
    lastAnswerDue_ = std::max(Clock::now() + out->delay, lastAnswerDue_);
    pending_.emplace(lastAnswerDue_,
                     Pending{linkId, peer ? *peer : SocketAddress{},
                             std::string(out->bytes.begin(), out->bytes.end()), out->again});
}

void BoardServer::FlushDue(Clock::time_point now) {
    while (!pending_.empty() && pending_.begin()->first <= now) {
        auto node = pending_.extract(pending_.begin());
        Pending& pending = node.mapped();
        Transmit(pending.linkId, pending.peer, pending.bytes, now);
        if (pending.again) {
            // The repeat does not hold back the answers behind it.
            node.key() = now + *pending.again;
            pending.again.reset();
            pending_.insert(std::move(node));
        }
    }
}

void BoardServer::Transmit(uint64_t linkId, const SocketAddress& peer, const std::string& bytes,
                           Clock::time_point now) {
    if (linkId == 0) {
        if (!net_.Active()) {
            (void)!::sendto(udpSocket_, bytes.data(), bytes.size(), 0,
                            reinterpret_cast<const sockaddr*>(&peer.address), peer.length);
            return;
        }
        for (const auto at : net_.Datagram(now))
            Fly(at, Flight{false, 0, peer, bytes});
        return;
    }
    Link* link = Find(linkId);
    if (!link)
        return;
    if (link->kind == LinkKind::Pty && options_.modem && !modem_.Online())
        return; // no call: the board's words reach nobody
    if (Orphaned(*link))
        return;
    if (link->kind == LinkKind::Tcp && net_.Active()) {
        link->outArrival = net_.Stream(now, link->outArrival);
        Fly(link->outArrival, Flight{false, linkId, {}, bytes});
        return;
    }
    Write(*link, bytes);
}

void BoardServer::Fly(Clock::time_point at, Flight flight) {
    // A datagram finds the network's queue full and is lost; a stream's bytes never
    // are: its link is not read while the queue is full.
    if (flight.linkId == 0 && flightBytes_ >= kMaxInFlight)
        return;
    flightBytes_ += flight.bytes.size();
    flights_.emplace(at, std::move(flight));
}

void BoardServer::DeliverFlights(Clock::time_point now) {
    while (!flights_.empty() && flights_.begin()->first <= now) {
        const Flight flight = std::move(flights_.begin()->second);
        flights_.erase(flights_.begin());
        flightBytes_ -= flight.bytes.size();
        if (flight.linkId == 0 && flight.inbound) {
            ReceiveDatagram(flight.bytes, flight.peer);
        } else if (flight.linkId == 0) {
            (void)!::sendto(udpSocket_, flight.bytes.data(), flight.bytes.size(), 0,
                            reinterpret_cast<const sockaddr*>(&flight.peer.address),
                            flight.peer.length);
        } else if (Link* link = Find(flight.linkId)) {
            if (flight.inbound)
                Receive(*link, flight.bytes);
            else
                Write(*link, flight.bytes);
        }
    }
}

void BoardServer::SendFlood(Clock::time_point now) {
    const auto chunk = noise_.FloodChunk(now);
    if (!chunk)
        return;
    std::vector<uint64_t> ids;
    for (const auto& link : links_)
        if ((link->kind == LinkKind::Tcp && !Orphaned(*link)) ||
            (link->kind == LinkKind::Pty && (!options_.modem || modem_.Online())))
            ids.push_back(link->id);
    for (uint64_t id : ids)
        if (Link* link = Find(id); link && link->out.Queued() + link->unsent.size() < kFloodBacklog)
            Write(*link, *chunk);
    if (udpSocket_ >= 0 && lastUdpPeer_.length > 0)
        (void)!::sendto(udpSocket_, chunk->data(), chunk->size(), 0,
                        reinterpret_cast<const sockaddr*>(&lastUdpPeer_.address),
                        lastUdpPeer_.length);
}

void BoardServer::ApplyLineSpeeds() {
    SerialPacing wire;
    wire.SetBaud(baud_);
    const auto trickle = std::chrono::duration_cast<Clock::duration>(noise_.trickle);
    for (auto& link : links_) {
        if (link->kind == LinkKind::Control)
            continue;
        const auto serial = link->kind == LinkKind::Pty ? wire.ByteTime() : Clock::duration{0};
        link->in.SetByteTime(serial);
        link->out.SetByteTime(std::max(serial, trickle));
    }
    modem_.settings.speed = baud_ == 0 ? 38400 : baud_;
}

void BoardServer::Write(Link& link, const std::string& bytes) {
    link.out.Push(bytes, Clock::now());
    Flush(link);
}

void BoardServer::Flush(Link& link) {
    if (link.unsent.size() < kMaxUnsent) {
        link.unsent += link.out.Take(Clock::now());
    } else {
        link.out.Clear(); // the peer reads nothing: the line is clogged, keep no more
    }
    while (!link.unsent.empty()) {
        const ssize_t n = ::write(link.fd, link.unsent.data(), link.unsent.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return; // the rest when the peer has read
        if (n <= 0) {
            link.unsent.clear();
            if (link.kind != LinkKind::Pty)
                CloseLink(link);
            return;
        }
        link.unsent.erase(0, static_cast<std::size_t>(n));
    }
}

void BoardServer::HangUp() {
    std::vector<uint64_t> tcp;
    for (const auto& link : links_)
        if (link->kind == LinkKind::Tcp)
            tcp.push_back(link->id);
    for (uint64_t id : tcp)
        CloseLink(*Find(id));
    if (options_.modem)
        modem_.CarrierLost(Clock::now()); // its NO CARRIER leaves with the next service
}

std::string BoardServer::Control(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    const std::string command = words.empty() ? "" : words[0];
    const std::size_t args = words.empty() ? 0 : words.size() - 1;
    const auto arg = [&](std::size_t i) -> const std::string& { return words[i]; };
    const std::string malformed = "error usage: ";
    long x = 0, y = 0;

    if (command == "status") {
        if (args != 2 || !ParseNumber(arg(1), 0, kStatusSize - 1, x) ||
            !ParseNumber(arg(2), 0, 255, y))
            return malformed + "status BYTE VALUE (byte 0-70, value 0-255)";
        core_.Status().Bytes()[x] = static_cast<uint8_t>(y);
        return "ok";
    }
    if (command == "status-hex") {
        if (args != 1 || !FromHex(arg(1), core_.Status().Bytes(), kStatusSize))
            return malformed + "status-hex HEX (142 hexadecimal digits)";
        return "ok";
    }
    if (command == "firmware") {
        unsigned a, b, c, d;
        char extra;
        if (args != 1 ||
            std::sscanf(arg(1).c_str(), "%u.%u.%u.%u%c", &a, &b, &c, &d, &extra) != 4 || a > 255 ||
            b > 255 || c > 255 || d > 255)
            return malformed + "firmware A.B.C.D";
        core_.SetFirmware(a << 24 | b << 16 | c << 8 | d);
        return "ok";
    }
    if (command == "n-answer") {
        if (args != 1 || !ParseNumber(arg(1), 0, 255, x))
            return malformed + "n-answer VALUE (0-255)";
        core_.SetNAnswer(static_cast<uint8_t>(x));
        return "ok";
    }
    if (command == "demo" || command == "refuse-login") {
        if (args != 1 || (arg(1) != "on" && arg(1) != "off"))
            return malformed + command + " on|off";
        const bool on = arg(1) == "on";
        if (command == "demo") {
            options_.demo = on;
            nextDemo_ = Clock::now();
        } else {
            core_.SetRefuseLogin(on);
        }
        return "ok";
    }
    for (auto [name, counter] :
         {std::pair{"drop", &faults_.drop}, std::pair{"wrong-length", &faults_.wrongLength},
          std::pair{"wrong-command", &faults_.wrongCommand},
          std::pair{"garbage", &faults_.garbage}}) {
        if (command != name)
            continue;
        if (args > 1 || (args == 1 && !ParseNumber(arg(1), 0, 1000000, x)))
            return malformed + command + " [COUNT]";
        *counter = args == 1 ? static_cast<unsigned>(x) : 1;
        return "ok";
    }
    if (command == "delay") {
        if (args < 1 || args > 2 || !ParseNumber(arg(1), 0, 3600000, x) ||
            (args == 2 && !ParseNumber(arg(2), 0, 1000000, y)))
            return malformed + "delay MS [COUNT]";
        faults_.delayBy = std::chrono::milliseconds(x);
        faults_.delay = args == 2 ? static_cast<unsigned>(y) : 1;
        return "ok";
    }
    if (command == "silent") {
        if (args != 1 || !ParseNumber(arg(1), 0, 86400, x))
            return malformed + "silent SECONDS";
        silentUntil_ = Clock::now() + std::chrono::seconds(x);
        return "ok";
    }
    if (auto reply = LineControl(words))
        return *reply;
    if (auto reply = PeerControl(words))
        return *reply;
    if (command == "clear" && args == 0) {
        faults_ = BoardFaults{};
        silentUntil_ = {};
        core_.SetRefuseLogin(false);
        net_.delay = net_.jitter = net_.reorderBy = {};
        net_.loss = net_.duplicate = net_.reorder = 0;
        net_.copyDelay = {};
        orphanAfter_.reset();
        noise_.SetFlood(LineNoise::Flood::Off, Clock::now());
        noise_.trickle = {};
        pulses_.Stop(core_.Status().Bytes());
        ApplyLineSpeeds();
        return "ok";
    }
    if (command == "close" && args == 0) {
        HangUp();
        return "ok";
    }
    if (command == "get" && args == 1) {
        if (arg(1) == "config")
            return "config " + ToHex(core_.Config().Bytes(), kConfigSize);
        if (arg(1) == "staged")
            return core_.Staged() ? "staged " + ToHex(core_.Staged()->Bytes(), kConfigSize)
                                  : "staged none";
        if (arg(1) == "status")
            return "status " + ToHex(core_.Status().Bytes(), kStatusSize);
        if (arg(1) == "firmware")
            return "firmware " + FormatVersionWord(core_.Firmware());
        if (arg(1) == "faults")
            return "faults " + faults_.Describe();
        if (arg(1) == "modem")
            return "modem " + modem_.Describe();
        if (arg(1) == "net")
            return "net " + net_.Describe();
        if (arg(1) == "line")
            return "line baud=" + std::to_string(baud_) + " " + noise_.Describe() +
                   " pulses=" + std::to_string(pulses_.Running());
        return malformed + "get config|staged|status|firmware|faults|modem|net|line";
    }
    if (command == "stats" && args == 0) {
        std::string reply = "stats";
        for (const auto& [cmd, n] : core_.Counts()) {
            char item[24];
            std::snprintf(item, sizeof(item), " %02x=%u", cmd, n);
            reply += item;
        }
        return reply;
    }
    if (command == "quit" && args == 0) {
        quit_ = true;
        return "ok";
    }
    if (command == "help")
        return "ok commands: status BYTE VALUE, status-hex HEX, firmware A.B.C.D, n-answer VALUE, "
               "demo on|off, refuse-login on|off, drop [N], delay MS [N], wrong-length [N], "
               "wrong-command [N], garbage [N], silent SECONDS, twice MS|off, "
               "pulse BYTE VALUE MS [COUNT GAP], modem dial|guard MS, modem split PIECES GAP, "
               "modem busy [N [RESULT]], modem lose [N], modem echo on|off, modem results "
               "verbose|numeric, baud RATE, net delay|jitter MS, net loss|duplicate|reorder "
               "PERCENT, net seed N, trickle MS, flood garbage|marks|off, clear, close, "
               "get config|staged|status|firmware|faults|modem|net|line, stats, quit, "
               "net copy-delay MS, orphan, orphan after MS|off, blackhole ADDRESS|off, "
               "station ADDRESS|off, get streams|station";
    return "error unknown command: " + line;
}
