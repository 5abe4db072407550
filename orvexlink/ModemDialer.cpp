/*
 * Drives a Hayes modem through a phase machine with no input or output of its own. Input splits
 * the modem's bytes into result lines for OnLine, or while online watches the data for a carrier
 * loss; Tick ends timed waits; both move phase_, queue commands in out_ and log lines in log_,
 * which the caller drains with TakeCommand and TakeLog. An opening goes Init, then Dial, then
 * Online; when Init stays unanswered, Guard, Escape and Hook end a call left up and Init starts
 * again. HangUpCall reuses that path with closing_ set, ending in Closed.
 */
#include "ModemDialer.h"

#include "LinkLog.h"

#include <orvexlink.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace orvexlink {

namespace {

// An empty string is false, so std::stoi in Classify never sees an empty line.
bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whole milliseconds, e.g. kLongGuard gives "5500 ms".
std::string MsText(ModemDialer::Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<ModemDialer::Ms>(d).count()) + " ms";
}

} // namespace

ModemDialer::ModemDialer(std::string init, std::string dial)
    : init_(std::move(init)), dial_(std::move(dial)) {}

// why_, failure_ and outcome_ are kept, so the reason of the last failure or hang-up can still be
// read after the line is dropped.
void ModemDialer::Reset() {
    phase_ = Phase::Idle;
    closing_ = false;
    recovered_ = false;
    tries_ = 0;
    numeric_ = false;
    sawData_ = false;
    pending_.clear();
    discarding_ = false;
    onlineLine_.clear();
    quietLine_.reset();
    out_.clear();
    hopeless_ = false;
}

// why_ is cleared here rather than in Reset, so an earlier reason lasts until a new opening
// begins; with no init string the dial goes out at once.
void ModemDialer::Start(Clock::time_point now) {
    Reset();
    why_.clear();
    lastInput_ = now;
    if (init_.empty()) {
        Dial(now);
        return;
    }
    SendInit(now);
}

// What ending takes depends on the phase: online needs the escape and ATH, the escape path only
// has its end redirected to Close, and phases with no call up close at once with outcome None.
void ModemDialer::HangUpCall(Clock::time_point now) {
    switch (phase_) {
    case Phase::Online:
        closing_ = true;
        Escape(now);
        return;
    case Phase::Dial:
        // Any character ends a dial under way; the modem reports it at once.
        closing_ = true;
        // A CR is the character; Abort then waits kAbortWait for the modem's result before
        // counting the hang-up unconfirmed.
        out_ += '\r';
        lastSent_ = now;
        phase_ = Phase::Abort;
        until_ = now + kAbortWait;
        return;
    case Phase::Guard:
    case Phase::Escape:
    case Phase::Hook:
        closing_ = true; // the call found up is ended all the same, and no dial follows
        return;
    // A hang-up under way or over is not begun again.
    case Phase::Abort:
    case Phase::Closed:
        return;
    case Phase::Idle:
    case Phase::Init:
    case Phase::Failed:
        Close(HangUp::None, "");
        return;
    }
}

// A CONNECT switches the phase mid-buffer, so the rest of the same buffer is data for OnlineInput,
// which sets lastInput_ itself. CR LF gives one line and an empty one, which is skipped.
void ModemDialer::Input(std::string_view bytes, Clock::time_point now) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (phase_ == Phase::Online) {
            OnlineInput(bytes.substr(i), now);
            return;
        }
        const char c = bytes[i];
        if (c == '\r' || c == '\n') {
            std::string line = std::exchange(pending_, std::string());
            // A line whose start was dropped for length is not a result, so it is thrown away and
            // the discard mark ends with it.
            const bool whole = !std::exchange(discarding_, false);
            if (whole && !line.empty())
                OnLine(line, now);
            continue;
        }
        // A call up from before passes the board's data instead of results.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F ||
            static_cast<unsigned char>(c) >= 0x80)
            sawData_ = true;
        pending_ += c;
        // Example: 81 characters without CR or LF clear pending_, log once, and everything up to
        // the next line end is discarded.
        if (pending_.size() > kMaxResultLine) {
            if (!discarding_)
                Log(kLogErrors, "modem: text without a line end dropped");
            pending_.clear();
            discarding_ = true;
        }
    }
    lastInput_ = now;
}

void ModemDialer::OnlineInput(std::string_view bytes, Clock::time_point now) {
    // A numeric carrier loss ("3" and CR) counts only when it began after a quiet spell.
    if (now - lastInput_ >= kQuietBeforeLoss)
        quietLine_.emplace();
    // lastInput_ moves with each chunk, so the quiet spell is measured from the previous chunk's
    // arrival.
    lastInput_ = now;
    for (const char c : bytes) {
        if (c == '\r' || c == '\n') {
            // The word form counts on any line; the numeric "3" only on the first line of a chunk
            // that came after kQuietBeforeLoss of quiet, and only when Classify last saw numeric
            // results.
            const bool lost =
                onlineLine_ == "NO CARRIER" || (numeric_ && quietLine_ && *quietLine_ == "3");
            onlineLine_.clear();
            quietLine_.reset();
            if (lost) {
                // Idle with why_ set tells the caller the call is gone, and Why returns the
                // reason.
                phase_ = Phase::Idle;
                why_ = "modem: NO CARRIER";
                Log(kLogEvents, "modem: carrier lost");
                return;
            }
            continue;
        }
        if (onlineLine_.size() <= std::strlen("NO CARRIER"))
            onlineLine_ += c; // a longer line can no longer match
        // Example: after the quiet, "3" CR keeps "3" and counts; "35" keeps two characters and
        // fails the match; a third character drops the candidate for the rest of the line.
        if (quietLine_ && quietLine_->size() < 2)
            *quietLine_ += c;
        else
            quietLine_.reset();
    }
}

// Also records whether the modem answers in numeric or word form, which OnlineInput and OnLine's
// messages use; a line that is no result leaves numeric_ as it was.
ModemDialer::Result ModemDialer::Classify(const std::string& line) {
    if (AllDigits(line)) {
        // ATV0: the code alone. 5 and 9 to 20 are CONNECT with a speed, as the Hayes
        // extended set numbers them; makers give higher numbers other meanings.
        static constexpr Result kCodes[] = {Result::Ok,         Result::Connect, Result::Ring,
                                            Result::NoCarrier,  Result::Error,   Result::Connect,
                                            Result::NoDialtone, Result::Busy,    Result::NoAnswer};
        // More than two digits is no result code, and std::stoi then stays far within int range.
        if (line.size() > 2)
            return Result::None;
        const int code = std::stoi(line);
        // Example: "7" indexes kCodes to Busy, "12" is a CONNECT with a speed, "25" is None; "03"
        // reads as 3.
        const Result result = code < 9 ? kCodes[code] : code <= 20 ? Result::Connect : Result::None;
        if (result != Result::None)
            numeric_ = true;
        return result;
    }
    Result result = Result::None;
    if (line == "OK")
        result = Result::Ok;
    else if (line == "CONNECT" || line.rfind("CONNECT ", 0) == 0 || line.rfind("CONNECT/", 0) == 0)
        result = Result::Connect;
    else if (line == "RING")
        result = Result::Ring;
    else if (line == "NO CARRIER")
        result = Result::NoCarrier;
    else if (line == "ERROR")
        result = Result::Error;
    else if (line == "NO DIALTONE" || line == "NO DIAL TONE")
        result = Result::NoDialtone;
    else if (line == "BUSY")
        result = Result::Busy;
    else if (line == "NO ANSWER")
        result = Result::NoAnswer;
    if (result != Result::None)
        numeric_ = false;
    return result;
}

// Each result line is logged before it acts, and what it does depends on the phase; a line that is
// no result, such as a command's echo, changes nothing.
void ModemDialer::OnLine(const std::string& line, Clock::time_point now) {
    const Result result = Classify(line);
    Log(kLogRequests, "modem: " + line);
    switch (phase_) {
    case Phase::Init:
        if (result == Result::Ok)
            Dial(now);
        else if (result == Result::Error)
            Fail("modem: ERROR to " + init_, true, OCI_FAIL_MODEM_ERROR);
        return; // the echo of the command, RING, anything else
    case Phase::Dial:
        switch (result) {
        // The rest of the same input buffer is now data; both online lines start empty so no
        // earlier text joins a loss match.
        case Result::Connect:
            phase_ = Phase::Online;
            onlineLine_.clear();
            quietLine_.reset();
            Log(kLogEvents, "modem connected: " + dial_ + " answered " + line);
            return;
        case Result::Busy:
        case Result::NoCarrier:
        case Result::NoAnswer:
        case Result::NoDialtone:
            // Numeric results add the word, so the log reads e.g. "modem: 7 (BUSY)"; these
            // failures leave Hopeless false, while an ERROR sets it.
            Fail("modem: " + line + (numeric_ ? " (" + Name(result) + ")" : ""), false,
                 result == Result::Busy        ? OCI_FAIL_MODEM_BUSY
                 : result == Result::NoCarrier ? OCI_FAIL_MODEM_NO_CARRIER
                 : result == Result::NoAnswer  ? OCI_FAIL_MODEM_NO_ANSWER
                                               : OCI_FAIL_MODEM_NO_DIALTONE);
            return;
        case Result::Error:
            Fail("modem: ERROR to the dial command", true, OCI_FAIL_MODEM_ERROR);
            return;
        default:
            return;
        }
    case Phase::Guard:
    case Phase::Escape:
        // A late OK to the escape (or to the init string) tells command mode all the same.
        if (result == Result::Ok) {
            // Hook then waits kCommandWait for OK or NO CARRIER to ATH.
            Command("ATH", now);
            phase_ = Phase::Hook;
            until_ = now + kCommandWait;
        } else if (result == Result::NoCarrier) {
            // The call has already dropped, so no ATH is needed.
            CallEnded(now);
        }
        return;
    case Phase::Hook:
        if (result == Result::Ok || result == Result::NoCarrier) {
            CallEnded(now);
        } else if (result == Result::Error) {
            if (closing_)
                Close(HangUp::Unconfirmed, "modem: ERROR to ATH: the call could not be confirmed "
                                           "ended, the telephone line may still be off-hook");
            else
                Fail("modem: ERROR to ATH", false, OCI_FAIL_MODEM_ERROR);
        }
        return;
    case Phase::Abort:
        // RING and non-results are ignored; any other result, such as NO CARRIER or OK, confirms
        // the dial ended.
        if (result == Result::Connect)
            Escape(now); // the dial came through as it was ended: the call is up
        else if (result != Result::None && result != Result::Ring)
            Close(HangUp::Confirmed, "modem: dial ended");
        return;
    case Phase::Idle:
    case Phase::Online:
    case Phase::Failed:
    case Phase::Closed:
        return;
    }
}

// Each phase checks its own deadline first, so a call before NextWake does nothing.
void ModemDialer::Tick(Clock::time_point now) {
    switch (phase_) {
    case Phase::Init:
        if (now < until_)
            return;
        // tries_ counts sends: the first timeout resends, the second escapes unless a call left up
        // was already ended in this opening. Example: sent at 0 s, resent at 3 s, escape at 6 s.
        if (tries_ < 2) {
            // A modem that has just been switched on loses what it hears while it starts.
            Log(kLogErrors, "modem: no answer to " + init_ + " within " + MsText(kCommandWait) +
                                ", sent again");
            SendInit(now);
        } else if (!recovered_) {
            // Online from an earlier call, the modem passes the init string on as data.
            Log(kLogErrors, "modem: no answer to " + init_ + " sent twice" +
                                (sawData_ ? ", data instead" : "") +
                                ": a call may be up from before; escaping and hanging up");
            Escape(now);
        } else {
            Fail("modem: no OK to " + init_, false, OCI_FAIL_MODEM_SILENT);
        }
        return;
    case Phase::Guard: {
        // The first escape keeps kGuard of silence, the second kLongGuard; lastSent_ moves with
        // every Sent, so data written meanwhile restarts the guard.
        const Ms guard = tries_ == 1 ? kGuard : kLongGuard;
        if (now < lastSent_ + guard)
            return;
        // The silence kept may exceed the guard if Tick came late; the OK is awaited that long
        // plus kResultMargin, the silence capped at kLongGuard. Example: a first escape on time
        // waits 1.6 + 0.5 = 2.1 s.
        const auto silence = std::min<Clock::duration>(now - lastSent_, kLongGuard);
        out_ += "+++";
        lastSent_ = now;
        NewLine();
        phase_ = Phase::Escape;
        until_ = now + silence + kResultMargin;
        Log(kLogRequests, "modem: +++ after " + MsText(silence) + " of silence");
        return;
    }
    case Phase::Escape:
        if (now < until_)
            return;
        if (tries_ == 1) {
            // The modem's guard time (S12) is longer than the silence kept.
            Log(kLogEvents, "modem: no OK to the escape, trying again after " + MsText(kLongGuard) +
                                " of silence");
            // tries_ 2 selects kLongGuard here and in NextWake.
            tries_ = 2;
            phase_ = Phase::Guard;
        } else if (closing_) {
            Close(HangUp::Unconfirmed,
                  "modem: no OK to the escape (+++) after " + MsText(kGuard) + " nor after " +
                      MsText(kLongGuard) +
                      " of silence: the call could not be confirmed ended, the telephone line "
                      "may still be off-hook");
        } else {
            Fail("modem: no answer to " + init_ + " nor to the escape", false,
                 OCI_FAIL_MODEM_SILENT);
        }
        return;
    case Phase::Hook:
        if (now < until_)
            return;
        if (closing_)
            Close(HangUp::Unconfirmed, "modem: no OK to ATH: the call could not be confirmed "
                                       "ended, the telephone line may still be off-hook");
        else
            Fail("modem: no OK to ATH", false, OCI_FAIL_MODEM_SILENT);
        return;
    case Phase::Dial:
        if (now < until_)
            return;
        out_ += '\r'; // ends the dial
        lastSent_ = now;
        // The CR stays in out_ for TakeCommand although the phase is now Failed.
        Fail("modem: no CONNECT within " + MsText(kDialLimit), false, OCI_FAIL_MODEM_NO_ANSWER);
        return;
    case Phase::Abort:
        if (now >= until_)
            Close(HangUp::Unconfirmed, "modem: no result to the ended dial: the call could not "
                                       "be confirmed ended, the telephone line may be off-hook");
        return;
    case Phase::Idle:
    case Phase::Online:
    case Phase::Failed:
    case Phase::Closed:
        return;
    }
}

// Only lastSent_ moves; the guard times count from it.
void ModemDialer::Sent(Clock::time_point now) {
    lastSent_ = now;
}

// Empties out_, so each command is handed out once.
std::string ModemDialer::TakeCommand() {
    return std::exchange(out_, std::string());
}

// Guard's time is computed from lastSent_ on each call, so a later Sent pushes it back; Idle,
// Online, Failed and Closed await nothing.
std::optional<ModemDialer::Clock::time_point> ModemDialer::NextWake() const {
    switch (phase_) {
    case Phase::Guard:
        return lastSent_ + (tries_ == 1 ? kGuard : kLongGuard);
    case Phase::Init:
    case Phase::Escape:
    case Phase::Hook:
    case Phase::Dial:
    case Phase::Abort:
        return until_;
    default:
        return std::nullopt;
    }
}

std::vector<ModemDialer::LogLine> ModemDialer::TakeLog() {
    return std::exchange(log_, {});
}

// The escape path reports Closing only when a hang-up was asked for; while an opening ends a call
// left up it reports Opening.
ModemDialer::State ModemDialer::GetState() const {
    switch (phase_) {
    case Phase::Idle:
        return State::Idle;
    case Phase::Init:
    case Phase::Dial:
        return State::Opening;
    case Phase::Guard:
    case Phase::Escape:
    case Phase::Hook:
        return closing_ ? State::Closing : State::Opening;
    case Phase::Abort:
        return State::Closing;
    case Phase::Online:
        return State::Online;
    case Phase::Failed:
        return State::Failed;
    case Phase::Closed:
        return State::Closed;
    }
    // Reached only when phase_ holds a value outside the enum.
    return State::Idle;
}

// During a requested hang-up no opening is under way, so the escape path gives OCI_PROGRESS_NONE.
int32_t ModemDialer::Stage() const {
    switch (phase_) {
    case Phase::Init:
        return OCI_PROGRESS_MODEM_INIT;
    case Phase::Guard:
    case Phase::Escape:
    case Phase::Hook:
        return closing_ ? OCI_PROGRESS_NONE : OCI_PROGRESS_MODEM_ENDING_CALL;
    case Phase::Dial:
        return OCI_PROGRESS_DIALLING;
    case Phase::Online:
        return OCI_PROGRESS_LINK_UP;
    default:
        return OCI_PROGRESS_NONE;
    }
}

// Abort counts because a CONNECT may still come for the ended dial.
bool ModemDialer::CallMayBeUp() const {
    switch (phase_) {
    case Phase::Guard:
    case Phase::Escape:
    case Phase::Hook:
    case Phase::Dial:
    case Phase::Online:
    case Phase::Abort:
        return true;
    default:
        return false;
    }
}

// Phases under way describe the wait; the rest return why_, set by Fail or a carrier loss, or
// empty after Start.
std::string ModemDialer::Why() const {
    switch (phase_) {
    case Phase::Init:
        return "modem: waiting for OK to " + init_;
    case Phase::Dial:
        return "modem: dial under way";
    case Phase::Guard:
    case Phase::Escape:
    case Phase::Hook:
        return "modem: ending a call left up";
    default:
        return why_;
    }
}

std::string ModemDialer::Name(Result result) {
    switch (result) {
    case Result::Ok:
        return "OK";
    case Result::Connect:
        return "CONNECT";
    case Result::Ring:
        return "RING";
    case Result::NoCarrier:
        return "NO CARRIER";
    case Result::Error:
        return "ERROR";
    case Result::NoDialtone:
        return "NO DIALTONE";
    case Result::Busy:
        return "BUSY";
    case Result::NoAnswer:
        return "NO ANSWER";
    case Result::None:
        break;
    }
    return "";
}

// Appends rather than replaces, so a command queued in the same step as another is kept; NewLine
// drops text received so far, so the reply starts a line of its own.
void ModemDialer::Command(const std::string& text, Clock::time_point now) {
    out_ += text + '\r';
    lastSent_ = now;
    NewLine();
    Log(kLogRequests, "modem: sent " + text);
}

// tries_ grows with each send; CallEnded resets it to 0, so the init after a recovered call gets
// its own two tries.
void ModemDialer::SendInit(Clock::time_point now) {
    Command(init_, now);
    phase_ = Phase::Init;
    until_ = now + kCommandWait;
    ++tries_;
}

void ModemDialer::Dial(Clock::time_point now) {
    Command(dial_, now);
    phase_ = Phase::Dial;
    until_ = now + kDialLimit;
}

// tries_ 1 selects kGuard; the immediate Tick sends +++ at once when nothing was written for that
// long.
void ModemDialer::Escape(Clock::time_point now) {
    phase_ = Phase::Guard;
    tries_ = 1;
    Tick(now); // the silence may have been kept already
}

// During a hang-up the call's end finishes it; during an opening the init string goes out anew,
// and recovered_ makes a further silence fail instead of escaping again.
void ModemDialer::CallEnded(Clock::time_point now) {
    if (closing_) {
        Close(HangUp::Confirmed, "modem hung up");
        return;
    }
    recovered_ = true;
    Log(kLogEvents, "modem: the call left up has been hung up");
    tries_ = 0;
    sawData_ = false;
    SendInit(now);
}

// Failed stops Tick and OnLine; the reason, code and hopeless flag stay readable until the next
// Start.
void ModemDialer::Fail(const std::string& why, bool hopeless, int32_t failure) {
    phase_ = Phase::Failed;
    why_ = why;
    hopeless_ = hopeless;
    failure_ = failure;
}

// closing_ is cleared so a later escape path belongs to an opening; an unconfirmed hang-up is
// logged as an error because the line may stay off-hook.
void ModemDialer::Close(HangUp outcome, const std::string& text) {
    phase_ = Phase::Closed;
    closing_ = false;
    outcome_ = outcome;
    if (!text.empty())
        Log(outcome == HangUp::Unconfirmed ? kLogErrors : kLogEvents, text);
}

void ModemDialer::NewLine() {
    // Text before a command (the board's data of a call left up) begins no answer to it.
    pending_.clear();
    discarding_ = false;
}

// Lines are only queued here; the caller of TakeLog decides where they go.
void ModemDialer::Log(int32_t level, std::string text) {
    log_.push_back({level, std::move(text)});
}

} // namespace orvexlink
