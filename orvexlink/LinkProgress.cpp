/*
 * Keeps the snapshot that ociProgress reports. Stage, Retry, GaveUp and Clear each rewrite the
 * shared TOciProgress under the one mutex, and Read copies it, filling in WaitMs only while a
 * retry is awaited. fresh_ links the calls: LINK_UP, GaveUp and Clear set it, so the next Stage
 * resets Attempt to 1 and Previous to none, while the next Retry makes Attempt 2.
 */
#include "LinkProgress.h"

#include <algorithm>
#include <cstring>

namespace orvexlink {

void LinkProgress::Stage(int32_t stage, const std::string& detail) {
    std::lock_guard lock(mutex_);
    if (fresh_) {
        now_.Attempt = 1;
        now_.Previous = OCI_FAIL_NONE;
        fresh_ = false;
    }
    now_.Stage = stage;
    now_.WaitMs = 0;
    // Cut to the field, always terminated.
    const std::size_t length = std::min(detail.size(), sizeof(now_.Detail) - 1);
    std::memcpy(now_.Detail, detail.data(), length);
    std::memset(now_.Detail + length, 0, sizeof(now_.Detail) - length);
    // Attempts are counted until the link is open; a later opening counts anew.
    if (stage == OCI_PROGRESS_LINK_UP)
        fresh_ = true;
}

void LinkProgress::Retry(int32_t failure, Clock::duration pause) {
    std::lock_guard lock(mutex_);
    now_.Stage = OCI_PROGRESS_RETRY_WAIT;
    // After a fresh mark the attempt that failed was the first, so the one awaited is 2; otherwise
    // the count goes on, e.g. 2 becomes 3.
    now_.Attempt = fresh_ ? 2 : now_.Attempt + 1;
    now_.Previous = failure;
    std::memset(now_.Detail, 0, sizeof(now_.Detail));
    next_ = Clock::now() + pause;
    fresh_ = false;
}

void LinkProgress::GaveUp(int32_t failure) {
    std::lock_guard lock(mutex_);
    now_.Stage = OCI_PROGRESS_NONE;
    now_.Previous = failure;
    now_.WaitMs = 0;
    std::memset(now_.Detail, 0, sizeof(now_.Detail));
    fresh_ = true;
}

void LinkProgress::Clear() {
    std::lock_guard lock(mutex_);
    now_ = {};
    fresh_ = true;
}

TOciProgress LinkProgress::Read() const {
    std::lock_guard lock(mutex_);
    TOciProgress progress = now_;
    if (progress.Stage == OCI_PROGRESS_RETRY_WAIT) {
        // ceil rounds up, so 0.4 ms left reads 1 ms rather than 0; a moment already past gives a
        // negative count, clamped to 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next_ - Clock::now());
        progress.WaitMs = static_cast<uint32_t>(std::max<long long>(0, left.count()));
    }
    return progress;
}

} // namespace orvexlink
