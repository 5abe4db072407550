// What the opening of the link is doing, for ociProgress. The thread that opens the
// link writes it; any other reads it at any moment (the tool's window while its
// connection thread waits), so it has a small lock of its own and never takes the
// connection's.
#pragma once

#include "Transport.h"

#include <orvexlink.h>

#include <mutex>
#include <string>

namespace orvexlink {

class LinkProgress {
public:
    // The attempt under way has reached the stage. The first stage after the link
    // was open, or after Clear or GaveUp, begins a new count of attempts.
    void Stage(int32_t stage, const std::string& detail = {});
    // The attempt failed for the reason; the next one begins after the pause.
    void Retry(int32_t failure, Clock::duration pause);
    // The wait ended without a link, for the reason.
    void GaveUp(int32_t failure);
    // Nothing under way and nothing failed: a new, deleted or suspended connection.
    void Clear();
    TOciProgress Read() const;

private:
    mutable std::mutex mutex_;
    TOciProgress now_{};
    // When the next attempt begins, in RETRY_WAIT.
    Deadline next_{};
    // The next stage begins attempt 1.
    bool fresh_ = true;
};

} // namespace orvexlink
