#include "link/Tzelklog.h"

#include "link/Orvexcominterfacelib.h"

#include <limits>

std::atomic<int32_t> LinkLogLevel{0};

void ApplyLinkLog() {
    if (const int32_t level = LinkLogLevel; level != 0)
        // "-log" with the integer's largest value stays there rather than overflow.
        orvex::ociSetLog("log.txt",
                         level < std::numeric_limits<int32_t>::max() ? level + 1 : level);
}
