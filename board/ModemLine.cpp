#include "ModemLine.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {
// Longer command lines are no command; the text is dropped.
constexpr std::size_t kMaxLine = 256;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The number at text[i] (0 when there is none), i moved past it.
unsigned Number(const std::string& text, std::size_t& i) {
    unsigned value = 0;
    while (i < text.size() && IsDigit(text[i]) && value < 100000)
        value = value * 10 + static_cast<unsigned>(text[i++] - '0');
    return value;
}
} // namespace

std::string ModemLine::Input(std::string_view bytes, Clock::time_point at) {
    if (state_ == State::Online) {
        // The escape: a guard time of silence, "+++" with less than a guard time
        // between the characters, another guard time of silence. The characters pass
        // on as data meanwhile, as they do through a real modem.
        for (char c : bytes) {
            const auto quiet = at - lastData_;
            if (c == '+' && ((plus_ == 0 && quiet >= settings.guard) ||
                             (plus_ > 0 && plus_ < 3 && quiet < settings.guard)))
                ++plus_;
            else
                plus_ = 0;
            lastData_ = at;
        }
        return std::string(bytes);
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (state_ == State::Dialing) {
            // A key pressed while the modem dials aborts the call; the line feed of
            // a command ended by CR LF is no key.
            if (c != '\n') {
                state_ = State::Command;
                line_.clear();
                Result(Code::NoCarrier, at);
            }
            continue;
        }
        if (state_ == State::Online)
            return Input(bytes.substr(i), at); // ATO came within this input
        if (lose > 0) {
            // Still starting up: the command line is lost unheard, echo and all.
            if (c == '\r')
                --lose;
            continue;
        }
        if (echo_)
            output_.push_back(
                {output_.empty() ? at : std::max(at, output_.back().due), std::string(1, c)});
        if (c != '\r' && c != '\n') {
            if (line_.size() < kMaxLine)
                line_ += c;
            continue;
        }
        std::string line = std::exchange(line_, std::string());
        Command(std::move(line), at);
    }
    return {};
}

void ModemLine::Command(std::string line, Clock::time_point now) {
    for (char& c : line)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A Hayes modem waits for the "AT" prefix; what comes before it is noise.
    const std::size_t at = line.find("AT");
    if (at == std::string::npos)
        return;
    const std::string text = line.substr(at + 2);
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == ' ')
            continue;
        if (c == 'D') {
            if (callUp_) {
                Result(Code::Error, now);
                return;
            }
            state_ = State::Dialing;
            dialBusy_ = busy > 0;
            busy -= dialBusy_ ? 1 : 0;
            dialDone_ = now + settings.dial;
            return; // the rest of the line is the number
        }
        if (c == 'O') {
            Number(text, i);
            if (!callUp_) {
                Result(Code::NoCarrier, now);
                return;
            }
            state_ = State::Online;
            plus_ = 0;
            lastData_ = now;
            Result(Code::Connect, now);
            return;
        }
        if (c == 'H' || c == 'Z' || c == 'E' || c == 'V') {
            const unsigned n = Number(text, i);
            if (c == 'H')
                HangUp();
            else if (c == 'Z')
                Reset(settings.echo, settings.numeric); // the stored profile
            else if (c == 'E')
                echo_ = n != 0;
            else
                numeric_ = n == 0;
            continue;
        }
        if (c == 'S') {
            const unsigned reg = Number(text, i);
            if (i < text.size() && text[i] == '=') {
                ++i;
                const unsigned value = Number(text, i);
                if (reg == 12) // in fiftieths of a second
                    settings.guard = Ms(value * 20);
            } else if (i < text.size() && text[i] == '?') {
                ++i;
            }
            continue;
        }
        if (c == '&' || c == '\\' || c == '%') {
            if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i]))) {
                Result(Code::Error, now);
                return;
            }
            const char what = text[i++];
            const unsigned n = Number(text, i);
            if (c == '&' && what == 'D')
                dtrMode_ = static_cast<int>(std::min(n, 3u));
            else if (c == '&' && what == 'F')
                Reset(false, false);
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c))) {
            Number(text, i); // a setting the emulated line does not model
            continue;
        }
        Result(Code::Error, now);
        return;
    }
    Result(Code::Ok, now);
}

void ModemLine::Reset(bool echo, bool numeric) {
    HangUp();
    dtrMode_ = 2;
    echo_ = echo;
    numeric_ = numeric;
}

void ModemLine::SetEcho(bool on) {
    settings.echo = echo_ = on;
}

void ModemLine::SetNumeric(bool on) {
    settings.numeric = numeric_ = on;
}

void ModemLine::HangUp() {
    callUp_ = false;
    plus_ = 0;
    if (state_ != State::Dialing)
        state_ = State::Command;
}

void ModemLine::DtrDropped(Clock::time_point) {
    // Nothing is written: the caller that dropped DTR is no longer listening, and a
    // result would wait in the line for the next one.
    if (dtrMode_ == 0)
        return;
    if (dtrMode_ == 1) {
        if (state_ == State::Online)
            state_ = State::Command; // the call stays up, as after the escape
        return;
    }
    state_ = State::Command;
    HangUp();
}

void ModemLine::CarrierLost(Clock::time_point now) {
    if (!callUp_ && state_ != State::Dialing)
        return;
    state_ = State::Command;
    HangUp();
    Result(Code::NoCarrier, now);
}

void ModemLine::Tick(Clock::time_point now) {
    if (state_ == State::Dialing && now >= dialDone_) {
        if (dialBusy_) {
            state_ = State::Command;
            Result(busyResult_, now);
        } else {
            state_ = State::Online;
            callUp_ = true;
            plus_ = 0;
            lastData_ = now;
            Result(Code::Connect, now);
        }
    }
    if (state_ == State::Online && plus_ == 3 && now - lastData_ >= settings.guard) {
        state_ = State::Command;
        plus_ = 0;
        line_.clear(); // a fresh command line, whatever came before the call
        Result(Code::Ok, now);
    }
}

std::optional<ModemLine::Clock::time_point> ModemLine::NextWake() const {
    std::optional<Clock::time_point> next;
    const auto consider = [&](Clock::time_point t) {
        if (!next || t < *next)
            next = t;
    };
    if (state_ == State::Dialing)
        consider(dialDone_);
    if (state_ == State::Online && plus_ == 3)
        consider(lastData_ + settings.guard);
    if (!output_.empty())
        consider(output_.front().due);
    return next;
}

void ModemLine::Result(Code code, Clock::time_point now) {
    // Verbose results framed by CR LF, as a modem in its factory setting writes them, or
    // under V0 the number alone and CR; on request in pieces, as they arrive over a slow
    // line. CONNECT tells the speed, numerically as the Hayes extended set numbers it.
    static constexpr struct {
        unsigned speed, code;
    } kConnects[] = {{1200, 5},   {2400, 10},  {4800, 11},  {7200, 13},  {9600, 12},  {12000, 14},
                     {14400, 15}, {19200, 16}, {38400, 17}, {57600, 18}, {115200, 19}};
    std::string text;
    unsigned number = 0;
    switch (code) {
    case Code::Ok:
        text = "OK";
        break;
    case Code::Connect: {
        text = "CONNECT " + std::to_string(settings.speed);
        const auto* known = std::find_if(std::begin(kConnects), std::end(kConnects),
                                         [&](const auto& c) { return c.speed == settings.speed; });
        number = known != std::end(kConnects) ? known->code : 1;
        break;
    }
    case Code::NoCarrier:
        text = "NO CARRIER";
        number = 3;
        break;
    case Code::Error:
        text = "ERROR";
        number = 4;
        break;
    case Code::Busy:
        text = "BUSY";
        number = 7;
        break;
    case Code::NoDialtone:
        text = "NO DIALTONE";
        number = 6;
        break;
    case Code::NoAnswer:
        text = "NO ANSWER";
        number = 8;
        break;
    }
    const std::string bytes = numeric_ ? std::to_string(number) + "\r" : "\r\n" + text + "\r\n";
    const std::size_t pieces = std::clamp<std::size_t>(settings.pieces, 1, bytes.size());
    auto due = output_.empty() ? now : std::max(now, output_.back().due);
    std::size_t from = 0;
    for (std::size_t k = 1; k <= pieces; ++k) {
        const std::size_t to = bytes.size() * k / pieces;
        output_.push_back({due, bytes.substr(from, to - from)});
        from = to;
        due += settings.pieceGap;
    }
}

bool ModemLine::SetBusyResult(std::string_view word) {
    static constexpr struct {
        std::string_view word;
        Code code;
    } kRefusals[] = {{"busy", Code::Busy},
                     {"no-carrier", Code::NoCarrier},
                     {"no-dialtone", Code::NoDialtone},
                     {"no-answer", Code::NoAnswer}};
    for (const auto& refusal : kRefusals)
        if (refusal.word == word) {
            busyResult_ = refusal.code;
            return true;
        }
    return false;
}

std::string ModemLine::TakeOutput(Clock::time_point now) {
    std::string out;
    while (!output_.empty() && output_.front().due <= now) {
        out += output_.front().bytes;
        output_.pop_front();
    }
    return out;
}

std::string ModemLine::Describe() const {
    const char* state = state_ == State::Online    ? "online"
                        : state_ == State::Dialing ? "dialing"
                                                   : "command";
    return std::string(state) + " call=" + (callUp_ ? "up" : "down") +
           " dtr=" + std::to_string(dtrMode_) + " echo=" + (echo_ ? "on" : "off") +
           " dial=" + std::to_string(settings.dial.count()) +
           "ms guard=" + std::to_string(settings.guard.count()) +
           "ms split=" + std::to_string(settings.pieces) + "/" +
           std::to_string(settings.pieceGap.count()) + "ms busy=" + std::to_string(busy) +
           " results=" + (numeric_ ? "numeric" : "verbose") + " lose=" + std::to_string(lose);
}
