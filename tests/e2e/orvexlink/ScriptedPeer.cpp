/*
 * Implements test peers on a loopback socket or a pseudo-terminal. A ScriptedPeer owns one
 * descriptor and a serving thread that, in a loop, sends any delayed writes that are due and any
 * flood burst, then waits briefly for input and writes back what the Answer callback returns for
 * each chunk read. BoardAnswers is such a callback: it decodes request frames and answers each one
 * with a frame that echoes its command. ScriptedModem drives a serial ScriptedPeer whose callback
 * emulates Hayes command mode until a CONNECT dial result puts it online, after which bytes go to
 * BoardAnswers. The peer's mutex guards the delayed writes and the flood pattern, and the modem's
 * mutex guards its lines, traffic and online time.
 */
#include "ScriptedPeer.h"

#include "BoardProcess.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

using Clock = std::chrono::steady_clock;

// Any value outside the three enumerators, such as a cast integer, gives "?".
const char* CarrierName(Carrier carrier) {
    switch (carrier) {
    case Carrier::Tcp:
        return "tcp";
    case Carrier::Udp:
        return "udp";
    case Carrier::Serial:
        return "serial";
    }
    return "?";
}

namespace {

// Waits up to the time for input; short waits keep scheduled writes on time and
// let the serving thread notice its end.
bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    // A poll error, a timeout or an event without POLLIN, such as a bare hangup, all give false.
    return poll(&p, 1, ms) > 0 && (p.revents & POLLIN);
}

int LoopbackSocket(int type, int& port) {
    const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("cannot bind a loopback socket");
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

ScriptedPeer::ScriptedPeer(Carrier carrier, Answer answer, const std::filesystem::path& dosDevices)
    : carrier_(carrier), answer_(std::move(answer)) {
    switch (carrier_) {
    case Carrier::Tcp:
        fd_ = LoopbackSocket(SOCK_STREAM, port_);
        // Only listens here: Serve accepts connections, so construction never blocks.
        listen(fd_, 4);
        break;
    case Carrier::Udp:
        fd_ = LoopbackSocket(SOCK_DGRAM, port_);
        break;
    case Carrier::Serial: {
        // Non-blocking, so that a flood never keeps the peer from ending.
        fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0 || grantpt(fd_) != 0 || unlockpt(fd_) != 0)
            throw std::runtime_error("cannot open a pseudo-terminal");
        device_ = ptsname(fd_);
        // The slave is opened here so its terminal settings can be set before the library opens
        // the same device.
        slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        tcgetattr(slave_, &tio);
        // Raw mode turns off echo, line editing and character translation, so bytes pass through
        // unchanged in both directions.
        cfmakeraw(&tio);
        tcsetattr(slave_, TCSANOW, &tio);
        std::filesystem::create_directories(dosDevices);
        // Removes an earlier link first, because create_symlink fails when the name already
        // exists.
        std::filesystem::remove(dosDevices / "com9");
        std::filesystem::create_symlink(device_, dosDevices / "com9");
        break;
    }
    }
    // Started last, so Serve sees every descriptor and the port already set.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedPeer::~ScriptedPeer() {
    // Serve checks this flag on each pass, and every wait inside a pass lasts at most a few
    // milliseconds, so join returns soon.
    stop_ = true;
    thread_.join();
    if (connection_ >= 0)
        close(connection_);
    if (slave_ >= 0)
        close(slave_);
    // Closed only after join, so the thread never polls a closed descriptor.
    close(fd_);
}

TConnParams ScriptedPeer::Params() const {
    if (carrier_ != Carrier::Serial)
        return pylox::test::LoopbackParams(carrier_ == Carrier::Tcp ? 3 : 5, port_);
    TConnParams params{};
    params.Baud = 38400;
    params.DataBits = 8;
    params.ComPort = 9;
    params.Kind = 1;
    return params;
}

void ScriptedPeer::Later(std::chrono::milliseconds delay, Bytes bytes) {
    std::lock_guard lock(mutex_);
    // The due time is fixed at the call, so the delay counts from now and not from when Serve next
    // looks.
    later_.emplace_back(Clock::now() + delay, std::move(bytes));
}

void ScriptedPeer::Flood(Bytes pattern) {
    std::lock_guard lock(mutex_);
    flood_ = std::move(pattern);
}

void ScriptedPeer::StopFlood() {
    Flood({});
}

// Writes what the line takes now; the rest of a flood is simply not sent.
void ScriptedPeer::Write(const Bytes& bytes) {
    if (bytes.empty())
        return;
    ssize_t written = 0;
    switch (carrier_) {
    case Carrier::Tcp:
        if (connection_ >= 0)
            written = send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        break;
    case Carrier::Udp:
        // UDP has no one to send to until a datagram has arrived.
        if (!from_.empty())
            written = sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT,
                             reinterpret_cast<const sockaddr*>(from_.data()),
                             static_cast<socklen_t>(from_.size()));
        break;
    case Carrier::Serial:
        written = write(fd_, bytes.data(), bytes.size());
        break;
    }
    (void)written; // a full line or a library that went away loses the bytes, as a wire would
}

void ScriptedPeer::Serve() {
    uint8_t buffer[1024];
    while (!stop_) {
        Bytes flood;
        std::vector<Bytes> due;
        {
            std::lock_guard lock(mutex_);
            // Copies the pattern and collects the due writes under the lock, then writes outside
            // it, so an answer that calls Later on this thread does not deadlock.
            flood = flood_;
            const auto now = Clock::now();
            // Due entries leave in the order they were added. For example, the two halves of a
            // split modem result go out in order even when both are due on the same pass.
            for (auto it = later_.begin(); it != later_.end();) {
                if (it->first <= now) {
                    due.push_back(std::move(it->second));
                    it = later_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Bytes& bytes : due)
            Write(bytes);
        if (!flood.empty()) {
            // Many copies in one write: a stream, not a trickle.
            Bytes burst;
            // Whole copies are appended until 4096 bytes are reached. For example, a 3-byte
            // pattern gives 1366 copies, which is 4098 bytes.
            while (burst.size() < 4096)
                burst.insert(burst.end(), flood.begin(), flood.end());
            Write(burst);
        }
        // While flooding, the poll does not wait, so bursts follow each other; otherwise each pass
        // waits up to 2 ms for input.
        const int wait = flood.empty() ? 2 : 0;
        if (carrier_ == Carrier::Tcp) {
            // One connection at a time; a new one (a re-opened link) replaces it.
            if (Readable(fd_, 0)) {
                if (connection_ >= 0)
                    close(connection_);
                connection_ = accept(fd_, nullptr, nullptr);
            }
            if (connection_ >= 0 && Readable(connection_, wait)) {
                const ssize_t n = read(connection_, buffer, sizeof(buffer));
                // A read of 0 means the client closed the connection; that and an error both drop
                // the connection, and the next accept replaces it.
                if (n <= 0) {
                    close(connection_);
                    connection_ = -1;
                } else {
                    Write(answer_({buffer, buffer + n}));
                }
            } else if (connection_ < 0) {
                // With no connection, the wait falls on the listener, so the loop does not spin.
                Readable(fd_, wait);
            }
        } else if (carrier_ == Carrier::Udp) {
            if (!Readable(fd_, wait))
                continue;
            sockaddr_storage from{};
            socklen_t length = sizeof(from);
            const ssize_t n = recvfrom(fd_, buffer, sizeof(buffer), 0,
                                       reinterpret_cast<sockaddr*>(&from), &length);
            if (n <= 0)
                continue;
            // Keeps the raw address bytes and their length, so Write can reply with sendto to
            // whoever sent last.
            from_.assign(reinterpret_cast<uint8_t*>(&from),
                         reinterpret_cast<uint8_t*>(&from) + length);
            Write(answer_({buffer, buffer + n}));
        } else if (Readable(fd_, wait)) {
            const ssize_t n = read(fd_, buffer, sizeof(buffer));
            if (n > 0)
                Write(answer_({buffer, buffer + n}));
        }
    }
}

// Every byte of Data not set below stays zero, and an unknown command is echoed with length 0.
ScriptedPeer::Bytes BoardAnswers::AnswerTo(const TZelkBasicMsg& request, int variant) {
    TZelkBasicMsg answer{};
    answer.Command = request.Command;
    switch (request.Command) {
    case '#':
        answer.Length = 1;
        answer.Data[0] = 1;
        break;
    case 0x22:
        answer.Length = 4;
        answer.Data[0] = 0x08;
        answer.Data[1] = 0x01;
        answer.Data[3] = 0x01;
        break;
    case 'N':
        answer.Length = 1;
        answer.Data[0] = 14;
        break;
    case 'S':
        answer.Length = 73;
        std::memcpy(answer.Data + 44, "480917", 6);
        break;
    case '@':
        answer.Length = 71;
        break;
    default:
        break;
    }
    return orvexlink::EncodeFrame(answer, variant);
}

ScriptedPeer::Bytes BoardAnswers::operator()(const ScriptedPeer::Bytes& received) {
    // The decoder keeps incomplete frames between calls, so a request split across reads is
    // answered once it is complete.
    decoder_.Feed(received.data(), received.size());
    ScriptedPeer::Bytes reply;
    TZelkBasicMsg request;
    int variant = orvexlink::kProtocolCurrent;
    // Next reports each frame's variant, so each answer is encoded in the variant of its request,
    // and several frames in one chunk give concatenated answers.
    while (decoder_.Next(request, &variant)) {
        const ScriptedPeer::Bytes answer = AnswerTo(request, variant);
        reply.insert(reply.end(), answer.begin(), answer.end());
    }
    return reply;
}

// The peer's thread may call OnBytes as soon as it starts; holding the lock makes that call wait
// until peer_ is assigned, which Result needs.
ScriptedModem::ScriptedModem(Settings settings, const std::filesystem::path& dosDevices)
    : settings_(std::move(settings)) {
    // The serving thread reads peer_ under the lock as well.
    std::lock_guard lock(mutex_);
    peer_ = std::make_unique<ScriptedPeer>(
        Carrier::Serial, [this](const ScriptedPeer::Bytes& bytes) { return OnBytes(bytes); },
        dosDevices);
}

TConnParams ScriptedModem::Params() const {
    TConnParams params = peer_->Params();
    params.Kind = 2;
    params.UseModem = 1;
    params.DialOption = 119;
    std::strcpy(params.ModemInit, "AT&D0&K0X3");
    std::strcpy(params.PhoneNumber, "0432123456");
    return params;
}

std::vector<std::string> ScriptedModem::Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<ScriptedModem::Received> ScriptedModem::Traffic() {
    std::lock_guard lock(mutex_);
    return traffic_;
}

bool ScriptedModem::Online() {
    std::lock_guard lock(mutex_);
    return onlineAt_ && Clock::now() >= *onlineAt_;
}

void ScriptedModem::Result(const std::string& text, std::chrono::milliseconds delay) {
    // For example, "OK" becomes "\r\nOK\r\n", six bytes; when split, "\r\nO" goes at the delay and
    // "K\r\n" 50 ms later.
    const std::string whole = "\r\n" + text + "\r\n";
    if (!settings_.splitResults) {
        peer_->Later(delay, {whole.begin(), whole.end()});
        return;
    }
    const std::size_t half = whole.size() / 2;
    peer_->Later(delay, {whole.begin(), whole.begin() + static_cast<long>(half)});
    peer_->Later(delay + std::chrono::milliseconds(50),
                 {whole.begin() + static_cast<long>(half), whole.end()});
}

void ScriptedModem::DropCarrier() {
    // Locks because onlineAt_ is shared with OnBytes on the serving thread.
    std::lock_guard lock(mutex_);
    onlineAt_.reset();
    Result("NO CARRIER", std::chrono::milliseconds(0));
}

ScriptedPeer::Bytes ScriptedModem::OnBytes(const ScriptedPeer::Bytes& received) {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    const std::string text(received.begin(), received.end());
    const auto quietSince =
        traffic_.empty() ? std::chrono::steady_clock::time_point{} : traffic_.back().at;
    traffic_.push_back({now, text});
    if (onlineAt_ && now >= *onlineAt_) {
        // The escape: "+++" alone after a second of silence; OK after another second.
        if (text == "+++" && now - quietSince >= std::chrono::milliseconds(1000)) {
            onlineAt_.reset();
            Result("OK", std::chrono::milliseconds(1000));
            return {};
        }
        return board_(received);
    }
    // onlineAt_ set but still in the future means a dial is under way.
    if (onlineAt_) {
        // Any character ends a dial under way.
        onlineAt_.reset();
        Result("NO CARRIER", std::chrono::milliseconds(0));
        return {};
    }
    // Builds command lines across reads: '\n' is dropped and '\r' ends a line.
    for (const char c : text) {
        if (c == '\n')
            continue;
        if (c != '\r') {
            line_ += c;
            continue;
        }
        std::string line = std::exchange(line_, {});
        // A modem in command mode ignores what comes before "AT".
        const std::size_t at = line.rfind("AT");
        if (at == std::string::npos)
            continue;
        line.erase(0, at);
        lines_.push_back(line);
        if (line.rfind("ATD", 0) == 0) {
            // An empty dial result leaves the dial unanswered and the modem offline.
            if (settings_.dialResult.empty())
                continue;
            Result(settings_.dialResult, settings_.dialTime);
            // Only CONNECT results go online, and they do so at the moment the result is sent.
            if (settings_.dialResult == "CONNECT" || settings_.dialResult.rfind("CONNECT ", 0) == 0)
                onlineAt_ = now + settings_.dialTime;
        } else if (line == "ATH") {
            Result("OK", std::chrono::milliseconds(0));
        } else if (!settings_.initResult.empty()) {
            Result(settings_.initResult, std::chrono::milliseconds(0));
        }
    }
    return {};
}
