// One direction of a serial line: bytes leave no faster than the wire carries them,
// 10 bits a byte (start, 8 data, stop) at the line's baud rate.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

class SerialPacing {
public:
    using Clock = std::chrono::steady_clock;

    // 0: no pacing, every byte passes at once.
    void SetBaud(unsigned baud);
    // The time one byte takes on the wire (a trickle sets it directly); 0 for none.
    void SetByteTime(Clock::duration time);
    Clock::duration ByteTime() const { return byteTime_; }

    // Queues bytes behind those still on the wire. Beyond the line's buffer the
    // newest bytes are lost, as a UART's overrun loses them.
    void Push(std::string_view bytes, Clock::time_point now);
    // The bytes that have crossed the wire by now.
    std::string Take(Clock::time_point now);
    // When the next bytes should be taken; nullopt when none waits.
    std::optional<Clock::time_point> NextWake() const;
    // When the last byte taken so far finished crossing (its stop bit).
    Clock::time_point Crossed() const { return head_; }
    // When the last queued byte will have crossed; nullopt when none waits.
    std::optional<Clock::time_point> ClearsAt() const;
    std::size_t Queued() const { return queue_.size(); }
    void Clear() { queue_.clear(); }

    static constexpr std::size_t kBuffer = 64 * 1024;

private:
    std::string queue_;
    Clock::duration byteTime_{0};
    Clock::time_point head_{}; // when the first queued byte started on the wire
    Clock::time_point lastTake_{};
};
