#include "link/Tsessionfile.h"

#include "link/Boardsignals.h"
#include "link/SessionLanes.h"
#include "link/Sessionformat.h"

#include <HostPort.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The index'th comma-separated field of a line; the session files quote only the
// connection's address in the header, never a field of an event line.
std::string_view FieldOf(std::string_view line, int index) {
    for (int i = 0; i < index; ++i) {
        const auto comma = line.find(',');
        if (comma == std::string_view::npos)
            return {};
        line.remove_prefix(comma + 1);
    }
    return line.substr(0, line.find(','));
}

template <std::size_t N> int IndexOf(const std::string_view (&names)[N], std::string_view name) {
    for (std::size_t i = 0; i < N; ++i)
        if (name == names[i])
            return static_cast<int>(i);
    return -1;
}

// The seconds of an event line; false for a damaged field. "nan" and "inf" read as
// numbers but are no time: they would put the event nowhere on the timeline; nor is a
// time before the start or decades after it.
bool SecondsOf(std::string_view field, double& seconds) {
    double read = 0;
    if (std::from_chars(field.data(), field.data() + field.size(), read).ec != std::errc() ||
        !(read >= 0 && read <= kSessionSecondsLimit))
        return false;
    seconds = read;
    return true;
}

int SignalOf(std::string_view name) {
    for (int s = 0; s < kRecordedSignals; ++s)
        if (name == kBoardSignals[s].Name)
            return s;
    return -1;
}

// An event line of a session file; false for a damaged one, which a reader passes
// over. Its Line is left to the caller.
bool ParseEventLine(std::string_view line, TSessionEvent& event) {
    if (line.size() > kSessionLineBytes)
        return false; // damage, not an event
    if (!SecondsOf(FieldOf(line, kColumnSeconds), event.Seconds))
        return false;
    const int kind = IndexOf(kEventKindNames, FieldOf(line, kColumnEvent));
    if (kind < 0)
        return false;
    event.Kind = static_cast<TEventKind>(kind);
    const std::string_view name = FieldOf(line, kColumnName);
    int code = 0;
    switch (event.Kind) {
    case TEventKind::Signal:
        code = SignalOf(name);
        event.High = FieldOf(line, kColumnValue) == "1";
        break;
    case TEventKind::Link:
        code = IndexOf(kLinkEventNames, name);
        break;
    case TEventKind::Config:
        code = IndexOf(kConfigEventNames, name);
        break;
    case TEventKind::Board:
    case TEventKind::Firmware:
    case TEventKind::Lost:
        break;
    }
    if (code < 0)
        return false;
    event.Code = static_cast<uint8_t>(code);
    return true;
}

// The key of a header line with its mark and comma: "# site,".
std::string HeaderPrefix(std::string_view key) {
    std::string prefix(kHeaderMark);
    prefix += key;
    prefix += ',';
    return prefix;
}

} // namespace

bool TSessionFile::Open(const std::filesystem::path& path) {
    path_ = path;
    text_.clear();
    cut_ = false;
    parsed_ = headerEnd_ = 0;
    haveColumns_ = false;
    events_.clear();
    return ReadFrom(0) && haveColumns_;
}

bool TSessionFile::Update() {
    const std::size_t before = events_.size();
    return ReadFrom(text_.size()) && events_.size() > before;
}

bool TSessionFile::ReadFrom(std::size_t offset) {
    // Regular files only, without blocking: a FIFO in the folder must not hang us.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) < offset) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    cut_ = size > kSessionBytes;
    text_.resize(std::min(size, kSessionBytes));
    std::size_t done = offset;
    while (done < text_.size()) {
        const ssize_t n =
            ::pread(fd, text_.data() + done, text_.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text_.resize(done);
    // Whole lines only: a line being written is taken at the next update.
    std::size_t begin = parsed_;
    for (std::size_t end; (end = text_.find('\n', begin)) != std::string::npos; begin = end + 1)
        ParseLine(begin, end);
    parsed_ = begin;
    return true;
}

void TSessionFile::ParseLine(std::size_t begin, std::size_t end) {
    std::string_view line(text_.data() + begin, end - begin);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!haveColumns_) {
        if (line == kSessionColumns) {
            haveColumns_ = true;
            headerEnd_ = end + 1;
        }
        return;
    }
    TSessionEvent event{};
    if (!ParseEventLine(line, event))
        return; // a damaged line is passed over
    event.Line = begin;
    // Events come in time order; a line that would go back is taken as at the last time.
    if (!events_.empty())
        event.Seconds = std::max(event.Seconds, events_.back().Seconds);
    events_.push_back(event);
}

std::string TSessionFile::Header(std::string_view key) const {
    const std::string prefix = HeaderPrefix(key);
    for (std::size_t begin = 0; begin < headerEnd_;) {
        std::size_t end = text_.find('\n', begin);
        if (end == std::string::npos)
            end = text_.size();
        std::string_view line(text_.data() + begin, end - begin);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with(prefix))
            return std::string(line.substr(prefix.size()));
        begin = end + 1;
    }
    return {};
}

std::string_view TSessionFile::LineOf(const TSessionEvent& event) const {
    std::size_t end = text_.find('\n', event.Line);
    if (end == std::string::npos)
        end = text_.size();
    std::string_view line(text_.data() + event.Line, end - event.Line);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::string_view TSessionFile::Field(const TSessionEvent& event, int index) const {
    return FieldOf(LineOf(event), index);
}

std::string_view TSessionFile::HeaderText() const {
    return std::string_view(text_.data(), headerEnd_);
}

std::vector<std::string> TSessionFile::HeaderFields(std::string_view key) const {
    const std::string value = Header(key);
    return value.empty() ? std::vector<std::string>{} : CsvFields(value);
}

std::vector<std::string> CsvFields(std::string_view text) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c != '"')
                fields.back() += c;
            else if (i + 1 < text.size() && text[i + 1] == '"')
                fields.back() += text[++i];
            else
                quoted = false;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

std::string TargetText(const std::vector<std::string>& connection) {
    if (connection.empty())
        return {};
    const std::string& kind = connection[0];
    if (kind == "serial" && connection.size() >= 2)
        return connection[1];
    if (kind == "modem" && connection.size() >= 3)
        return connection[1] + " (" + connection[2] + ")";
    if ((kind == "tcpip" || kind == "tcp-broadcast" || kind == "udp-broadcast") &&
        connection.size() >= 3) {
        int port = 0;
        const std::string& text = connection[2];
        if (std::from_chars(text.data(), text.data() + text.size(), port).ec != std::errc())
            return connection[1] + ' ' + text;
        return orvexlink::JoinHostPort(connection[1], port);
    }
    return {};
}

std::pair<std::size_t, std::size_t> TSessionFile::EventsBetween(double from, double to) const {
    const auto first =
        std::lower_bound(events_.begin(), events_.end(), from,
                         [](const TSessionEvent& e, double t) { return e.Seconds < t; });
    const auto last = std::upper_bound(
        first, events_.end(), to, [](double t, const TSessionEvent& e) { return t < e.Seconds; });
    return {static_cast<std::size_t>(first - events_.begin()),
            static_cast<std::size_t>(last - events_.begin())};
}

namespace {

// The course of the session, as its lanes tell it.
TSessionSummary WithCourse(TSessionSummary summary, const TSessionLanes& lanes) {
    summary.Seconds = lanes.End();
    summary.Failed = lanes.Failed() && !lanes.Cancelled();
    summary.Cancelled = lanes.Cancelled();
    summary.Outages = static_cast<int>(lanes.Outages().size());
    return summary;
}

} // namespace

TSessionSummary TSessionFile::Summary(const TSessionLanes& lanes) const {
    TSessionSummary summary;
    const auto first = [this](std::string_view key) {
        const auto fields = HeaderFields(key);
        return fields.empty() ? std::string() : fields.front();
    };
    summary.Site = first(kHeaderSite);
    summary.Board = first(kHeaderBoard);
    summary.Started = first(kHeaderStarted);
    summary.Connection = HeaderFields(kHeaderConnection);
    return WithCourse(std::move(summary), lanes);
}

bool TSessionScan::Read(const std::filesystem::path& path) {
    // Regular files only, without blocking, as Open reads them.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) < offset_) {
        ::close(fd);
        return false;
    }
    // As far as a reader of the whole session goes; a line beyond its bound is skipped
    // to its end without being kept.
    const std::size_t size = std::min(static_cast<std::size_t>(info.st_size), kSessionBytes);
    std::vector<char> buffer(std::min<std::size_t>(size - offset_, 1 << 20));
    last_.clear();
    while (offset_ < size) {
        const ssize_t n = ::pread(fd, buffer.data(), std::min(buffer.size(), size - offset_),
                                  static_cast<off_t>(offset_));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        offset_ += static_cast<std::size_t>(n);
        rest_.append(buffer.data(), static_cast<std::size_t>(n));
        std::size_t begin = 0;
        for (std::size_t end; (end = rest_.find('\n', begin)) != std::string::npos;
             begin = end + 1) {
            if (!skipping_ && end - begin <= kSessionLineBytes)
                Line(std::string_view(rest_).substr(begin, end - begin));
            skipping_ = false;
        }
        rest_.erase(0, begin);
        if (rest_.size() > kSessionLineBytes) {
            rest_.clear();
            skipping_ = true;
        }
    }
    ::close(fd);
    // Times only grow (a line that goes back is taken as at the time before it), so
    // the last line tells how far the session reaches.
    if (double seconds = 0; SecondsOf(FieldOf(last_, kColumnSeconds), seconds))
        lanes_.Pass(seconds);
    return columns_;
}

void TSessionScan::Line(std::string_view text) {
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (!columns_) {
        if (text == kSessionColumns) {
            columns_ = true;
            lanes_.SetStarted(header_.Started);
            return;
        }
        for (const auto& [key, into] :
             {std::pair<std::string, std::string*>{HeaderPrefix(kHeaderSite), &header_.Site},
              {HeaderPrefix(kHeaderBoard), &header_.Board},
              {HeaderPrefix(kHeaderStarted), &header_.Started}})
            if (text.starts_with(key))
                *into = CsvFields(text.substr(key.size())).front();
        if (const std::string key = HeaderPrefix(kHeaderConnection); text.starts_with(key))
            header_.Connection = CsvFields(text.substr(key.size()));
        return;
    }
    last_ = text;
    // Only the link's events, found with a quick look first: the signals' lines are
    // most of a long session.
    static const std::string linkField =
        ',' + std::string(kEventKindNames[static_cast<int>(TEventKind::Link)]) + ',';
    if (text.find(linkField) == std::string_view::npos)
        return;
    if (TSessionEvent event{}; ParseEventLine(text, event) && event.Kind == TEventKind::Link)
        lanes_.Add(event, FieldOf(text, kColumnValue));
}

TSessionSummary TSessionScan::Summary() const {
    return WithCourse(header_, lanes_);
}

bool SummarizeSession(const std::filesystem::path& path, TSessionSummary& summary,
                      std::optional<std::chrono::system_clock::time_point> now) {
    TSessionScan scan;
    if (!scan.Read(path))
        return false;
    if (now)
        scan.Follow(*now);
    summary = scan.Summary();
    return true;
}
