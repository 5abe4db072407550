// The byte carrier under the framing: the interface each connection kind implements
// (one file per kind beside this one), the bounded waits they share, and the factory.
#pragma once

#include <orvexlink.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace orvexlink {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

class LinkLog;
class LinkProgress;

// How an attempt to open a link ended, and whether another attempt can help.
enum class OpenResult {
    Opened,
    Retry,    // not yet (a timeout, a busy line, a dial or lookup still under way)
    Refused,  // refused by the far side or the system now; may change within seconds
    Hopeless, // cannot change by waiting (unknown host, missing device, not a terminal)
};

// How Close ended a call: none was up, the modem confirmed the end, or it could not
// be confirmed (the telephone line may still be off-hook).
enum class HangUpResult { None, Confirmed, Unconfirmed };

// What a wait ended with. Every wait also ends when the connection's cancel
// descriptor becomes readable, so that deleting a connection never waits for a peer.
enum class Wait { Ready, Timeout, Cancelled };

// Waits until fd is ready for the events, the deadline passes or cancelFd is readable.
Wait WaitFor(int fd, short events, Deadline deadline, int cancelFd);

// Whether the cancel descriptor is readable now.
bool IsCancelled(int cancelFd);

// Milliseconds left until the deadline, for poll: 0 once it has passed.
int RemainingMs(Deadline deadline);

// "what: the system's text for the error".
std::string ErrnoText(const std::string& what, int error = errno);

// Bytes a drain reads at most before a request: enough for any backlog a board
// leaves, small enough that a flood cannot keep the request from being sent.
inline constexpr std::size_t kDrainLimit = 4096;

class Transport {
public:
    // Receive results besides a byte count.
    static constexpr long kTimedOut = 0;
    static constexpr long kBroken = -1;
    static constexpr long kCancelled = -2;

    explicit Transport(int cancelFd) : cancelFd_(cancelFd) {}
    virtual ~Transport() = default;

    // One attempt to open the link within the deadline. An attempt that runs out of
    // time may leave work under way (a modem's dial, a name lookup) for the next one.
    virtual OpenResult Open(Deadline deadline) = 0;
    // Ends the link in good order (a modem hangs up); may take a few seconds.
    virtual void Close() { Abandon(); }
    // Drops the link at once, after it broke.
    virtual void Abandon() = 0;
    // Whether Close has more to do than Abandon (it is then run in the background).
    virtual bool SlowToClose() const { return false; }
    // How the last Close ended the call.
    virtual HangUpResult HungUp() const { return HangUpResult::None; }
    virtual bool IsOpen() const = 0;
    virtual bool Send(const uint8_t* data, std::size_t size, Deadline deadline) = 0;
    // Bytes received, or kTimedOut, kBroken or kCancelled.
    virtual long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) = 0;
    // The frame under way needs at least this many bytes more (0: not known). A
    // carrier that can wait for all of them in one wake-up does so in the next Receive,
    // which still ends with what came once they are overdue.
    virtual void Expect(std::size_t) {}
    // Throws away what has arrived and not been asked for, within the deadline and a
    // bound of its own: a peer that never stops sending cannot hold a request here.
    virtual void Drain(Deadline deadline) = 0;
    // Whether the carrier takes datagrams: each Receive is one datagram, and a request
    // without an answer is sent again within its time.
    virtual bool Resends() const { return false; }
    // Whether the carrier is a stream that a peer can leave open and silent (a board
    // restarted behind a router, a NAT that dropped the flow), so that opening it anew
    // reaches the board again.
    virtual bool ReopenWhenSilent() const { return false; }
    // Where the bytes of the last Receive came from, for a carrier that hears more
    // than one sender (datagrams): the address and port as the log writes them.
    virtual std::string Source() const { return {}; }
    // The one address an answer can come from when requests go to the board's own
    // address; empty when any board may answer from its own (a broadcast address, a
    // multicast group) or the carrier has one peer only.
    virtual std::string BoardAddress() const { return {}; }
    // When the bytes of the last Receive arrived, where the carrier knows it better
    // than the time Receive returned.
    virtual std::optional<Clock::time_point> Arrival() const { return std::nullopt; }
    // Why the last operation failed, for the log.
    const std::string& LastError() const { return lastError_; }
    // Why the last Open failed, for the caller: an OCI_FAIL_* code.
    int32_t LastFailure() const { return failure_; }
    // Where Open tells the stages it reaches (ociProgress); none: nowhere.
    void ReportTo(LinkProgress* progress) { progress_ = progress; }
    LinkProgress* Progress() const { return progress_; }

protected:
    // The waits of Send and Receive on fd within the deadline. AwaitWritable is false
    // (the reason in lastError_) when the wait ended otherwise; AwaitReadable gives
    // nothing when bytes wait, else the Receive result that ends the wait.
    bool AwaitWritable(int fd, Deadline deadline);
    std::optional<long> AwaitReadable(int fd, Deadline deadline);

    // The stage Open has reached, with what it works on.
    void Report(int32_t stage, const std::string& detail = {}) const;

    // An Open that failed: the reason for the caller, and the result.
    OpenResult Failed(int32_t failure, OpenResult result) {
        failure_ = failure;
        return result;
    }

    int cancelFd_;
    std::string lastError_;
    int32_t failure_ = OCI_FAIL_OTHER;

private:
    LinkProgress* progress_ = nullptr;
};

// The reason of a name lookup that gave no address (Resolver::Resolve).
int32_t LookupFailure(OpenResult resolved);

// Text fields of the parameter block, read within their declared size.
std::string FieldText(const char* field, std::size_t size);

// The host of a network kind: a name, an IPv4 literal or an IPv6 literal (with an
// optional zone, "fe80::1%eth0"), also written in brackets ("[::1]").
std::string HostOf(const TConnParams& params);

// The carrier for params.Kind, or nullptr for a kind this library does not know.
std::unique_ptr<Transport> MakeTransport(const TConnParams& params, LinkLog& log, int cancelFd);

} // namespace orvexlink
