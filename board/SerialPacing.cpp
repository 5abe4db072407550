#include "SerialPacing.h"

#include <algorithm>
#include <utility>

namespace {
// A paced line wakes the board at most this often; the bytes of the interval leave
// together, as a UART's interrupt hands over its FIFO.
constexpr auto kGranularity = std::chrono::milliseconds(1);
} // namespace

void SerialPacing::SetBaud(unsigned baud) {
    SetByteTime(baud == 0 ? Clock::duration{0}
                          : std::chrono::duration_cast<Clock::duration>(
                                std::chrono::nanoseconds(10'000'000'000LL / baud)));
}

void SerialPacing::SetByteTime(Clock::duration time) {
    byteTime_ = time;
}

void SerialPacing::Push(std::string_view bytes, Clock::time_point now) {
    if (queue_.empty())
        head_ = std::max(now, head_);
    queue_.append(bytes.substr(0, kBuffer - std::min(kBuffer, queue_.size())));
}

std::string SerialPacing::Take(Clock::time_point now) {
    if (byteTime_.count() == 0) {
        head_ = now;
        return std::exchange(queue_, std::string());
    }
    if (now < head_ + byteTime_)
        return {};
    const auto crossed = static_cast<std::size_t>((now - head_) / byteTime_);
    const std::size_t n = std::min(crossed, queue_.size());
    std::string out = queue_.substr(0, n);
    queue_.erase(0, n);
    // The wire stays busy until the last taken byte's stop bit.
    head_ += byteTime_ * static_cast<long>(n);
    lastTake_ = now;
    return out;
}

std::optional<SerialPacing::Clock::time_point> SerialPacing::NextWake() const {
    if (queue_.empty())
        return std::nullopt;
    if (byteTime_.count() == 0)
        return head_;
    // The last byte of a frame leaves when its stop bit does, not at the next tick: the
    // far end's wait ends with it.
    return std::min(*ClearsAt(), std::max(head_ + byteTime_, lastTake_ + kGranularity));
}

std::optional<SerialPacing::Clock::time_point> SerialPacing::ClearsAt() const {
    if (queue_.empty())
        return std::nullopt;
    return head_ + byteTime_ * static_cast<long>(queue_.size());
}
