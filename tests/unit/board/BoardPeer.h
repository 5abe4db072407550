// The far side of the emulator's links in the board tests: a stream (TCP socket,
// pseudo-terminal or connected UDP socket) that speaks frames and text, with
// deadlines on every wait.
#pragma once

#include "OrvexFraming.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace pylox::test {

using namespace std::chrono_literals;
using orvexlink::kProtocolCurrent;
using orvexlink::kProtocolLegacy;

// Generous: an answer comes within milliseconds, so only a fault runs this long.
inline constexpr auto kAnswerWait = 5s;
// How long a test watches for an answer that must not come.
inline constexpr auto kNoAnswerWait = 400ms;

// One end of a byte stream (TCP socket or pseudo-terminal) that speaks frames.
class FrameLink {
public:
    explicit FrameLink(int fd) : fd_(fd) {}
    ~FrameLink() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FrameLink(const FrameLink&) = delete;
    FrameLink& operator=(const FrameLink&) = delete;

    bool Valid() const { return fd_ >= 0; }

    void Send(const TZelkBasicMsg& frame, int variant = kProtocolCurrent) {
        const auto bytes = orvexlink::EncodeFrame(frame, variant);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void SendText(const std::string& text) {
        ASSERT_EQ(::write(fd_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next frame and its variant, or nothing within the wait.
    std::optional<std::pair<TZelkBasicMsg, int>> Receive(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        TZelkBasicMsg frame;
        int variant = -1;
        while (!decoder_.Next(frame, &variant)) {
            uint8_t buffer[512];
            const long n = Read(buffer, sizeof(buffer), deadline);
            if (n <= 0)
                return std::nullopt;
            raw_.insert(raw_.end(), buffer, buffer + n);
            decoder_.Feed(buffer, static_cast<std::size_t>(n));
        }
        return std::pair{frame, variant};
    }

    // The answer to one request, or nothing.
    std::optional<TZelkBasicMsg> Ask(const TZelkBasicMsg& request,
                                     std::chrono::milliseconds wait = kAnswerWait) {
        Send(request);
        const auto answer = Receive(wait);
        return answer ? std::optional(answer->first) : std::nullopt;
    }

    // Text up to and with the word; what arrived when the word never did. Text after
    // the word stays for the next call.
    std::string ReadUntil(const std::string& word, std::chrono::milliseconds wait = kAnswerWait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (text_.find(word) == std::string::npos) {
            char buffer[256];
            const long n = Read(buffer, sizeof(buffer), deadline);
            if (n <= 0)
                return std::exchange(text_, std::string());
            text_.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t end = text_.find(word) + word.size();
        std::string text = text_.substr(0, end);
        text_.erase(0, end);
        return text;
    }

    // True when the peer closed the stream within the wait.
    bool ClosedByPeer(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        char buffer[256];
        long n;
        while ((n = Read(buffer, sizeof(buffer), deadline)) > 0) {
        }
        return n == 0 && std::chrono::steady_clock::now() < deadline;
    }

    // The bytes of one read (text left by ReadUntil first); empty when nothing came
    // within the wait or the stream ended.
    std::string ReadSome(std::chrono::milliseconds wait) {
        if (!text_.empty())
            return std::exchange(text_, std::string());
        char buffer[4096];
        const long n = Read(buffer, sizeof(buffer), std::chrono::steady_clock::now() + wait);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
    }

    // Every byte received so far.
    const std::vector<uint8_t>& Raw() const { return raw_; }

private:
    // Bytes read, 0 at the end of the stream, -1 when the deadline passed first.
    long Read(void* buffer, std::size_t size, std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return -1;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            const ssize_t n = ::read(fd_, buffer, size);
            if (n >= 0)
                return n;
            if (errno != EAGAIN && errno != EINTR)
                return 0;
        }
    }

    int fd_;
    orvexlink::FrameDecoder decoder_{orvexlink::kProtocolAny};
    std::vector<uint8_t> raw_;
    std::string text_;
};

// A socket of the type connected to the loopback port; -1 when that fails.
inline int ConnectLoopback(int type, int port) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline int ConnectTcp(int port) {
    return ConnectLoopback(SOCK_STREAM, port);
}

// The serial line as the link library opens it: raw, 38400 8N1.
inline int OpenLine(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetspeed(&tio, B38400);
        tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
}

inline TPyloxMsg Request(void (TPyloxMsg::*build)()) {
    TPyloxMsg msg;
    (msg.*build)();
    return msg;
}

inline TPyloxMsg Login(const std::string& password) {
    TPyloxMsg msg;
    msg.BuildLogin(password);
    return msg;
}

} // namespace pylox::test
