// A bounded queue of recorded events from one producer thread to one consumer
// thread. The connection thread pushes from its poll path, so a push never waits,
// never allocates and takes no lock; a push into a full queue is counted as lost.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

// What a recorded event is about.
enum class TEventKind : uint8_t {
    Signal,   // Code: the signal (kBoardSignals order), Value: 0 or 1
    Board,    // Value: the board identity, Id32 | Id16 << 32 | Id8 << 48
    Firmware, // Value: the firmware version word
    Link,     // Code: a TLinkEvent; Value: the TLinkFailure of Failed and ConfigRefused
    Lost,     // Value: events a full queue could not take (written by the recorder)
    Config,   // Code: a TConfigEvent, Value: the recorder's own number for the record
};

// What happened to a configuration record.
enum class TConfigEvent : uint8_t {
    Read,    // read from the board at the start
    Written, // written, committed and read back the same
    Refused, // a record the board refused or did not keep
    Kept,    // what the board keeps after a refused write, read back
};

// Link events, in the order of a connection's life.
enum class TLinkEvent : uint8_t {
    Start,           // the connection was started
    Up,              // the first status arrived
    Lost,            // a poll failed
    Recovered,       // a poll succeeded again
    Failed,          // the connection failed and ended
    ConfigWritten,   // a configuration was written and committed
    ConfigRefused,   // a configuration write failed; Value: the TLinkFailure
    PasswordChanged, // a committed configuration changed the board password
    End,             // the connection was closed
};

struct TRecordedEvent {
    int64_t Mono; // steady clock, nanoseconds
    int64_t Wall; // system clock, nanoseconds since 1970
    TEventKind Kind;
    uint8_t Code;
    uint64_t Value;
};

class TEventQueue {
public:
    static constexpr std::size_t kCapacity = 4096; // a power of two

    // Producer side. False, and the event counted as lost, when the queue is full.
    bool Push(const TRecordedEvent& event) {
        const uint64_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == kCapacity) {
            lost_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        ring_[head % kCapacity] = event;
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: the oldest event, or nullptr when the queue is empty.
    const TRecordedEvent* Front() const {
        const uint64_t tail = tail_.load(std::memory_order_relaxed);
        if (tail == head_.load(std::memory_order_acquire))
            return nullptr;
        return &ring_[tail % kCapacity];
    }
    void Pop() {
        tail_.store(tail_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    // Events pushed into a full queue since the start; read by either side.
    uint64_t Lost() const { return lost_.load(std::memory_order_relaxed); }

private:
    std::array<TRecordedEvent, kCapacity> ring_{};
    alignas(64) std::atomic<uint64_t> head_{0}; // written by the producer
    alignas(64) std::atomic<uint64_t> tail_{0}; // written by the consumer
    alignas(64) std::atomic<uint64_t> lost_{0};
};
