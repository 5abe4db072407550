/*
 * Records one connection's events as CSV lines on a writer thread of its own. The connection
 * thread and one window thread push time-stamped events into two lock-free queues, then call Ring,
 * which makes a futex call only when the writer sleeps. The writer writes at most once a tenth of
 * a second, merges both queues by monotonic time and formats each event as a line. Lines wait in
 * memory until a board identity arrives. The file is then created, named by start time and board,
 * behind a header, after older sessions are pruned to a byte budget. Configuration records travel
 * as indices into a mutex-guarded vector of hex texts.
 */
#include "link/Teventrecorder.h"

#include "link/Folders.h"
#include "link/LinkKinds.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>
#include <system_error>

std::string RecordedConfigHex(const TPyloxConfig& config) {
    // The password is cleared on a copy, so the caller's record keeps it.
    TPyloxConfig kept = config;
    kept.SetPassword({});
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    // Each byte becomes two uppercase digits, high nibble first: 0x3C gives 3C, so the text is
    // always twice kConfigWireSize long.
    for (std::size_t i = 0; i < kConfigWireSize; ++i) {
        hex += kDigits[kept.Bytes()[i] >> 4];
        hex += kDigits[kept.Bytes()[i] & 0x0F];
    }
    return hex;
}

bool RecordedConfigFromHex(std::string_view hex, TPyloxConfig& config) {
    if (hex.size() != 2 * kConfigWireSize)
        return false;
    TPyloxConfig read{};
    // Each pair must parse in exactly two characters. Parsing into a local record leaves config
    // untouched when any pair fails.
    for (std::size_t i = 0; i < kConfigWireSize; ++i) {
        unsigned byte = 0;
        if (std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, byte, 16).ptr !=
            hex.data() + 2 * i + 2)
            return false;
        read.Bytes()[i] = static_cast<uint8_t>(byte);
    }
    config = read;
    return true;
}

namespace {

using namespace std::chrono_literals;

// The futex calls themselves: std::atomic's wait spins and yields the processor a
// few times before it sleeps, system calls the writer has no use for.
uint32_t* Word(std::atomic<uint32_t>& word) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));
    return reinterpret_cast<uint32_t*>(&word);
}

// Sleeps while the word holds the value (returns at once when it no longer does).
void FutexWait(std::atomic<uint32_t>& word, uint32_t value) {
    ::syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word) {
    ::syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

int64_t Nanoseconds(std::chrono::nanoseconds time) {
    return static_cast<int64_t>(time.count());
}

// Local time to the millisecond, in a form spreadsheets read as a date and time.
std::string LocalTime(int64_t wallNs, bool withZone = false) {
    // 2,345,000,000 ns gives second 2 and millisecond 345, printed as .345 after the seconds.
    const time_t seconds = static_cast<time_t>(wallNs / 1000000000);
    tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &local);
    char result[96];
    std::snprintf(result, sizeof(result), "%s.%03d", text,
                  static_cast<int>(wallNs / 1000000 % 1000));
    std::string out(result);
    if (withZone) {
        std::strftime(text, sizeof(text), " %z", &local);
        out += text;
    }
    return out;
}

// One CSV field: quoted when it holds a separator or a quote; a control character
// (a line end pasted into a name) becomes a space, as the header is read by lines.
std::string Field(const std::string& text) {
    std::string plain = text;
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    if (plain.find_first_of(",\"") == std::string::npos)
        return plain;
    // Quotes are doubled inside the quoted field: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : plain) {
        quoted += c;
        if (c == '"')
            quoted += '"';
    }
    return quoted + "\"";
}

// The inverse of the packing in Status: Id32 from bits 0 to 31, Id16 from bits 32 to 47, Id8 from
// bits 48 to 55.
TBoardId BoardOf(uint64_t value) {
    TBoardId id;
    id.Id32 = static_cast<uint32_t>(value);
    id.Id16 = static_cast<uint16_t>(value >> 32);
    id.Id8 = static_cast<uint8_t>(value >> 48);
    return id;
}

} // namespace

TEventRecorder::TEventRecorder(const TConnParams& params, std::filesystem::path folder,
                               uint64_t keptBytes, std::string site)
    : params_(params), site_(std::move(site)), folder_(std::move(folder)), keptBytes_(keptBytes),
      connection_(std::make_unique<TEventQueue>()), window_(std::make_unique<TEventQueue>()) {
    // The start event's clocks are the origin of the seconds column and the file name's time
    // stamp.
    const TRecordedEvent start = Now(TEventKind::Link, static_cast<uint8_t>(TLinkEvent::Start), 0);
    startMono_ = start.Mono;
    startWall_ = start.Wall;
    connection_->Push(start);
}

TEventRecorder::~TEventRecorder() {
    {
        // stop_ is set under the mutex so that the writer, between testing its predicate and
        // sleeping in wait_until, cannot miss the notify.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    // Clearing the word and waking it ends WaitForEvent's loop when the writer sleeps there
    // instead.
    sleeping_.store(0);
    FutexWake(sleeping_);
    if (writer_.joinable())
        writer_.join();
    // The end goes in once the queues are empty, so that it is never lost.
    Drain();
    Link(TLinkEvent::End);
    Drain();
    // The writer has been joined, so its own fields are read here without a race. With no board
    // seen, the file is named with unknown.
    if (fd_ < 0 && eventful_ && !fileFailed_) {
        OpenFile(); // a connection that failed before its first status is kept too
        Drain();
    }
    if (fd_ >= 0)
        ::close(fd_);
}

std::filesystem::path TEventRecorder::DefaultFolder() {
    std::filesystem::path base;
    // Without an absolute path the folder stays empty, and OpenFile then marks the file as failed.
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/')
        base = state;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        base = std::filesystem::path(home) / ".local" / "state";
    else
        return {};
    return base / "pylox-service" / "sessions";
}

void TEventRecorder::Start() {
    writer_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "pylox-recorder"); // told apart in top and perf
        Run();
    });
}

TRecordedEvent TEventRecorder::Now(TEventKind kind, uint8_t code, uint64_t value) {
    return {Nanoseconds(std::chrono::steady_clock::now().time_since_epoch()),
            Nanoseconds(std::chrono::system_clock::now().time_since_epoch()), kind, code, value};
}

void TEventRecorder::Status(const TPyloxStatus& status) {
    bool now[kRecordedSignals];
    StatusSignals(status, now);
    const TBoardId id = status.BoardId();
    const uint64_t board =
        id.Id32 | static_cast<uint64_t>(id.Id16) << 32 | static_cast<uint64_t>(id.Id8) << 48;

    // One time stamp for every change this status brought.
    TRecordedEvent event = Now(TEventKind::Board, 0, board);
    bool changed = false;
    // The first status records the board and every signal, having nothing to compare with. Later
    // statuses record only changes.
    if (!havePrevious_ || board != previousBoard_) {
        connection_->Push(event);
        changed = true;
    }
    event.Kind = TEventKind::Signal;
    for (int s = 0; s < kRecordedSignals; ++s) {
        if (havePrevious_ && now[s] == previous_[s])
            continue;
        event.Code = static_cast<uint8_t>(s);
        event.Value = now[s] ? 1 : 0;
        connection_->Push(event);
        changed = true;
    }
    std::copy(std::begin(now), std::end(now), previous_);
    previousBoard_ = board;
    havePrevious_ = true;
    // A status that changed nothing makes no call to Ring.
    if (changed)
        Ring();
}

void TEventRecorder::Firmware(uint32_t version) {
    connection_->Push(Now(TEventKind::Firmware, 0, version));
    Ring();
}

void TEventRecorder::Link(TLinkEvent event) {
    connection_->Push(Now(TEventKind::Link, static_cast<uint8_t>(event), 0));
    Ring();
}

void TEventRecorder::Failed(TLinkFailure reason) {
    connection_->Push(Now(TEventKind::Link, static_cast<uint8_t>(TLinkEvent::Failed),
                          static_cast<uint64_t>(reason)));
    Ring();
}

void TEventRecorder::WindowLink(TLinkEvent event, TLinkFailure reason) {
    window_->Push(
        Now(TEventKind::Link, static_cast<uint8_t>(event), static_cast<uint64_t>(reason)));
    Ring();
}

uint64_t TEventRecorder::KeepConfig(const TPyloxConfig& config) {
    std::string hex = RecordedConfigHex(config);
    std::lock_guard lock(configMutex_);
    configs_.push_back(std::move(hex));
    return configs_.size() - 1;
}

void TEventRecorder::Config(TConfigEvent event, const TPyloxConfig& config) {
    // The text is kept before the push, so the writer finds it when it reaches the event.
    connection_->Push(Now(TEventKind::Config, static_cast<uint8_t>(event), KeepConfig(config)));
    Ring();
}

void TEventRecorder::WindowConfig(TConfigEvent event, const TPyloxConfig& config) {
    window_->Push(Now(TEventKind::Config, static_cast<uint8_t>(event), KeepConfig(config)));
    Ring();
}

std::filesystem::path TEventRecorder::File() const {
    std::lock_guard lock(mutex_);
    return file_;
}

void TEventRecorder::Ring() {
    // The event is in its queue before the writer's state is read and cleared; the
    // writer, in WaitForEvent, sets its state before it looks at the queues. Both are
    // full read-modify-writes of the one word, so one of the two sees the other (a
    // fence would do as well, but the thread sanitizer cannot follow fences).
    if (sleeping_.exchange(0) != 0)
        FutexWake(sleeping_);
}

void TEventRecorder::WaitForEvent() {
    sleeping_.exchange(1);
    // Until Ring or the destructor sets the word to 0; a wake-up for another reason
    // looks again.
    while (sleeping_.load() != 0 && !connection_->Front() && !window_->Front() && !stop_)
        FutexWait(sleeping_, 1);
    sleeping_.store(0);
}

void TEventRecorder::Run() {
    // Starting a tenth of a second in the past lets the first event be written at once.
    auto written = std::chrono::steady_clock::now() - 100ms;
    for (;;) {
        WaitForEvent();
        // An event after a quiet spell is written at once; the events of a board
        // that changes at every poll are written together a tenth of a second after
        // the last write: the writer wakes ten times a second, not fifty, and a crash
        // loses less than that tenth.
        const auto next = written + 100ms;
        // A write at 0 ms and an event at 20 ms wait until 100 ms, while an event at 250 ms is
        // written at once. Only a stop ends the wait early.
        if (std::chrono::steady_clock::now() < next) {
            std::unique_lock lock(mutex_);
            wake_.wait_until(lock, next, [this] { return stop_.load(); });
        }
        if (stop_)
            break;
        Drain();
        written = std::chrono::steady_clock::now();
    }
    Drain();
}

bool TEventRecorder::Drain() {
    bool any = false;
    for (;;) {
        const TRecordedEvent* a = connection_->Front();
        const TRecordedEvent* b = window_->Front();
        if (!a && !b)
            break;
        // Oldest first across both queues; on equal times the connection's event goes first.
        const bool fromConnection = a && (!b || a->Mono <= b->Mono);
        Write(fromConnection ? *a : *b);
        (fromConnection ? connection_ : window_)->Pop();
        any = true;
    }
    WriteLost();
    if (lines_.empty())
        return any;
    // Until a board identity is known, lines pile up in pending_, and OpenFile puts them after the
    // header.
    if (fd_ < 0 && haveBoard_ && !fileFailed_)
        OpenFile();
    if (fd_ < 0) {
        pending_ += lines_;
    } else {
        const char* data = lines_.data();
        std::size_t left = lines_.size();
        while (left > 0) {
            // A partial write advances and goes on, and an interrupted call retries.
            const ssize_t n = ::write(fd_, data, left);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break; // a full disk: the events are lost, the connection goes on
            data += n;
            left -= static_cast<std::size_t>(n);
        }
    }
    lines_.clear();
    return any;
}

void TEventRecorder::Write(const TRecordedEvent& event) {
    char seconds[32];
    // The offset from the start event, to the microsecond: 1.5 s later prints 1.500000.
    std::snprintf(seconds, sizeof(seconds), "%.6f",
                  static_cast<double>(event.Mono - startMono_) / 1e9);
    const std::string_view what = kEventKindNames[static_cast<int>(event.Kind)];
    std::string_view name;
    std::string value;
    switch (event.Kind) {
    case TEventKind::Signal:
        // A code outside the table prints as a question mark.
        name = event.Code < kRecordedSignals ? kBoardSignals[event.Code].Name : "?";
        value.push_back(event.Value ? '1' : '0');
        break;
    case TEventKind::Board:
        value = FormatBoardId(BoardOf(event.Value));
        // Only the first identity names the file and fills the header; later changes still get
        // their own lines.
        if (!haveBoard_) {
            board_ = event.Value;
            haveBoard_ = true;
        }
        break;
    case TEventKind::Firmware:
        firmware_ = static_cast<uint32_t>(event.Value);
        value = FormatVersion(firmware_);
        break;
    case TEventKind::Link:
        name = event.Code < kLinkEventCount ? kLinkEventNames[event.Code] : "?";
        if (event.Code == static_cast<uint8_t>(TLinkEvent::Failed) ||
            event.Code == static_cast<uint8_t>(TLinkEvent::ConfigRefused))
            value = FailureKeyword(static_cast<TLinkFailure>(event.Value));
        break;
    case TEventKind::Lost:
        value = std::to_string(event.Value);
        break;
    case TEventKind::Config: {
        name = event.Code < kConfigEventCount ? kConfigEventNames[event.Code] : "?";
        std::lock_guard lock(configMutex_);
        // The text is moved out, so each record number is written once.
        if (event.Value < configs_.size())
            value = std::move(configs_[event.Value]);
        break;
    }
    }
    // Every event but the link's Start and End makes the session eventful, the condition under
    // which the destructor opens a file without a board.
    if (event.Kind != TEventKind::Link || (event.Code != static_cast<uint8_t>(TLinkEvent::Start) &&
                                           event.Code != static_cast<uint8_t>(TLinkEvent::End)))
        eventful_ = true;
    lines_ += LocalTime(event.Wall);
    for (const std::string_view field :
         {std::string_view(seconds), what, name, std::string_view(value)}) {
        lines_ += ',';
        lines_ += field;
    }
    lines_ += '\n';
}

void TEventRecorder::WriteLost() {
    // Both counters only grow, so a changed sum means new losses; the line carries the running
    // total.
    const uint64_t lost = connection_->Lost() + window_->Lost();
    if (lost == lostWritten_)
        return;
    // Written into the lines directly, not through a queue, so its time stamp is this drain's.
    Write(Now(TEventKind::Lost, 0, lost));
    lostWritten_ = lost;
}

bool TEventRecorder::OpenFile() {
    if (folder_.empty() || !MakePrivateFolders(folder_.string())) {
        fileFailed_ = true;
        return false;
    }
    // Pruning runs before the new file exists, so only earlier sessions count against the budget.
    RemoveOldSessions();
    const time_t started = static_cast<time_t>(startWall_ / 1000000000);
    tm local{};
    localtime_r(&started, &local);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y%m%d-%H%M%S", &local);
    const std::string base = std::string(stamp) + '-' +
                             (haveBoard_ ? FormatBoardId(BoardOf(board_)) : std::string("unknown"));
    // O_EXCL keeps a session from the same second and board from being overwritten. A clash tries
    // -2, -3 and so on up to -99, and any error other than an existing file ends the attempts.
    for (int attempt = 1; attempt < 100 && fd_ < 0; ++attempt) {
        // Appended piece by piece: GCC 12 at -O3 takes "-" + std::string for an
        // overlapping copy (a false -Wrestrict).
        std::string name = base;
        if (attempt > 1) {
            name += '-';
            name += std::to_string(attempt);
        }
        name += ".csv";
        const std::filesystem::path path = folder_ / name;
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            std::lock_guard lock(mutex_);
            file_ = path;
        } else if (errno != EEXIST) {
            break;
        }
    }
    if (fd_ < 0) {
        fileFailed_ = true;
        return false;
    }
    // Built now, so the header holds the board and any firmware already seen, ahead of the
    // held-back lines and this batch.
    lines_ = Header() + pending_ + lines_;
    pending_.clear();
    return true;
}

void TEventRecorder::RemoveOldSessions() {
    struct Session {
        std::filesystem::file_time_type time;
        std::filesystem::path path;
        uint64_t size;
    };
    std::vector<Session> sessions;
    uint64_t total = 0;
    std::error_code error;
    // The error_code overloads do not throw, and an unreadable folder yields no entries.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
        if (entry.path().extension() != ".csv" || !entry.is_regular_file(error))
            continue;
        const uint64_t size = entry.file_size(error);
        sessions.push_back({entry.last_write_time(error), entry.path(), size});
        total += size;
    }
    // Oldest first. With a 10 MB budget and three 4 MB sessions, 12 MB in all, only the oldest is
    // removed, leaving 8 MB.
    std::sort(sessions.begin(), sessions.end(),
              [](const Session& a, const Session& b) { return a.time < b.time; });
    for (const auto& session : sessions) {
        if (total <= keptBytes_)
            break;
        if (std::filesystem::remove(session.path, error))
            total -= session.size;
    }
}

std::string TEventRecorder::Header() const {
    const TLinkKindInfo* link = FindLinkKind(params_.Kind);
    const std::string kind = link ? link->SessionName : "unknown";
    std::string address;
    bool first = true;
    // The connection value is the kind's session name, then each place field quoted as CSV, all
    // separated by commas.
    for (const std::string& field : LinkPlace(params_)) {
        if (!first)
            address += ',';
        address += Field(field);
        first = false;
    }
    std::string header(kSessionTitle);
    header += '\n';
    // Each line is the mark, the key, a comma and the value. Board is empty with no identity seen,
    // and firmware is empty when the version word is 0.
    for (const auto& [key, value] :
         {std::pair<std::string_view, std::string>{
              kHeaderBoard, haveBoard_ ? FormatBoardId(BoardOf(board_)) : std::string()},
          {kHeaderFirmware, firmware_ ? FormatVersion(firmware_) : std::string()},
          {kHeaderConnection, kind + ',' + address},
          {kHeaderProgram, PYLOX_VERSION},
          {kHeaderStarted, LocalTime(startWall_, true)},
          {kHeaderSite, Field(site_)}}) {
        header += kHeaderMark;
        header += key;
        header += ',';
        header += value;
        header += '\n';
    }
    header += kSessionColumns;
    header += '\n';
    return header;
}
