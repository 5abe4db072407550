// The board's links, one class per kind: a TCP stream, the pseudo-terminal (the
// serial line, optionally behind the modem) and a control channel. A link carries
// bytes and paces them; what the bytes mean is the server's business.
#pragma once

#include "ModemLine.h"
#include "OrvexFraming.h"
#include "SerialPacing.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

enum class LinkKind { Stream, Pty, Control };

class Link {
public:
    using Clock = std::chrono::steady_clock;

    Link(uint64_t id, int fd) : id_(id), fd_(fd) {}
    virtual ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    virtual LinkKind Kind() const = 0;
    uint64_t Id() const { return id_; }
    int Fd() const { return fd_; }

    // Queues bytes on the wire and writes what is due. False: the peer is gone (its
    // unsent bytes are dropped).
    bool Write(std::string_view bytes);
    bool Flush();
    // Written to the wire, not yet taken by the peer: the loop waits until it can write.
    bool Unsent() const { return !unsent_.empty(); }
    // What waits to leave, on the wire or for the peer.
    std::size_t Backlog() const { return out.Queued() + unsent_.size(); }
    // When the latest write to the peer began: the kernel hands its bytes over then.
    Clock::time_point LastWrite() const { return lastWrite_; }
    virtual std::optional<Clock::time_point> NextWake() const;

    SerialPacing in, out; // the wire each way (paced on a serial line or a trickle)

private:
    uint64_t id_;
    int fd_;
    std::string unsent_;
    Clock::time_point lastWrite_{};
};

// A link that carries the board's frames.
class FrameLink : public Link {
public:
    using Link::Link;
    orvexlink::FrameDecoder decoder{orvexlink::kProtocolAny};
};

class StreamLink : public FrameLink {
public:
    using FrameLink::FrameLink;
    LinkKind Kind() const override { return LinkKind::Stream; }

    // Whether the board has forgotten the link: it hears and answers nothing there.
    // Forgotten when told, or `after` this long since it opened.
    bool Orphaned(std::optional<std::chrono::milliseconds> after);
    void Orphan() { orphaned_ = true; }

    // When the last piece through the network arrives, each way: a stream keeps order.
    Clock::time_point inArrival{}, outArrival{};

private:
    Clock::time_point opened_ = Clock::now();
    bool orphaned_ = false;
};

// The pseudo-terminal: the board's serial line, kept open for the next caller. With
// a modem in front, only what arrives while a call is online is the board's.
class PtyLink : public FrameLink {
public:
    // Opens the line (raw), with a symbolic link to it when `linkPath` is set, and
    // prints "pty DEVICE"; nullptr, with a message on stderr, on failure.
    static std::unique_ptr<PtyLink> Open(uint64_t id, const std::string& linkPath,
                                         ModemLine* modem);
    ~PtyLink() override;
    LinkKind Kind() const override { return LinkKind::Pty; }

    // Whether the board's words reach a caller: always, or with a modem while online.
    bool Reaches() const { return !modem_ || modem_->Online(); }
    // The bytes that reached the board by now; the modem's answers go to the caller.
    std::string Service(Clock::time_point now);
    // Callers opening and closing the device; -1 without a modem.
    int DtrWatch() const { return dtrWatch_; }
    void ReadDtr();
    std::optional<Clock::time_point> NextWake() const override;

private:
    PtyLink(uint64_t id, int master, ModemLine* modem) : FrameLink(id, master), modem_(modem) {}

    ModemLine* modem_;
    int slave_ = -1;
    std::string name_, linkPath_;
    int dtrWatch_ = -1; // inotify on the device
    int callers_ = 0;
};

// A control channel: standard input (replies on standard output) or a connection to
// the control socket.
class ControlLink : public Link {
public:
    using Link::Link;
    LinkKind Kind() const override { return LinkKind::Control; }

    void Feed(std::string_view bytes) { line_.append(bytes); }
    // The next complete command line that is not blank.
    std::optional<std::string> NextCommand();
    // True, once, when what is left is too long for a command: it is dropped.
    bool Overlong();
    // False: the peer is gone.
    bool Reply(const std::string& line);

private:
    std::string line_;
};
