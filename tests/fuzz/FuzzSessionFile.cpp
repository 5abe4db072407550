// A session file of any content through the reader of the event log window: read
// whole, read in two pieces as a session still being recorded is followed, and
// summarized as the list of sessions does. The bytes are handed over as an
// anonymous in-memory file, so no disk is touched.
#include "link/Boardsignals.h"
#include "link/Sessionformat.h"
#include "link/Tsessionfile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void Append(int fd, const uint8_t* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0)
            std::abort();
        done += static_cast<size_t>(n);
    }
}

int CodesOf(TEventKind kind) {
    switch (kind) {
    case TEventKind::Signal:
        return kRecordedSignals;
    case TEventKind::Link:
        return kLinkEventCount;
    case TEventKind::Config:
        return kConfigEventCount;
    case TEventKind::Board:
    case TEventKind::Firmware:
    case TEventKind::Lost:
        break;
    }
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("fuzz.csv", 0);
    if (fd < 0)
        std::abort();
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const size_t half = size / 2;
    Append(fd, data, half);
    TSessionFile growing;
    growing.Open(path);
    Append(fd, data + half, size - half);
    growing.Update();

    TSessionFile whole;
    const bool opened = whole.Open(path);
    TSessionSummary summary;
    const bool summarized = SummarizeSession(path, summary);
    close(fd);
    if (summarized != opened)
        std::abort(); // the list and the viewer agree on what is a session file
    if (!opened)
        return 0;

    // A session followed while it grows reads as the same session read at once.
    const auto& events = whole.Events();
    if (growing.Events().size() != events.size())
        std::abort();
    const std::string_view header = whole.HeaderText();
    if (header.empty() || header.back() != '\n')
        std::abort();
    double before = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const TSessionEvent& event = events[i];
        const TSessionEvent& followed = growing.Events()[i];
        if (followed.Kind != event.Kind || followed.Code != event.Code ||
            followed.Line != event.Line || followed.Seconds != event.Seconds)
            std::abort();
        // In time order, each a time, its code one of its kind's, its line after the header.
        if (!std::isfinite(event.Seconds) || (i > 0 && event.Seconds < before) ||
            event.Code >= CodesOf(event.Kind) || event.Line < header.size() ||
            whole.Field(event, kColumnEvent) != kEventKindNames[static_cast<int>(event.Kind)])
            std::abort();
        before = event.Seconds;
    }
    const TSessionLanes lanes(whole);
    if (!std::isfinite(summary.Seconds) || !(lanes.End() <= before))
        std::abort();
    const TSessionSummary open = whole.Summary(lanes);
    TargetText(open.Connection);
    TargetText(summary.Connection);
    for (const std::string_view key :
         {kHeaderBoard, kHeaderFirmware, kHeaderProgram, kHeaderStarted, kHeaderSite, kHeaderSlice})
        whole.HeaderFields(key);
    return 0;
}
