// The modem's logic on a clock of the test's making: scripts of what a modem writes
// and when, against the commands the dialer writes, when, and where it ends up.
#include "ModemDialer.h"
#include "LinkLog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using orvexlink::ModemDialer;

namespace {

using State = ModemDialer::State;
using HangUp = ModemDialer::HangUp;
using Ms = ModemDialer::Ms;

// An arbitrary point of the steady clock, far from its epoch.
const ModemDialer::Clock::time_point t0 = ModemDialer::Clock::time_point{} + std::chrono::hours(1);

// Written by the dialer with a CR appended, as each expected list shows.
constexpr const char* kInit = "AT&D0&K0X3";
constexpr const char* kDial = "ATDw0432123456";

// What happens at a moment of the script: the modem writes, the caller sends data,
// or the caller ends the call.
struct Event {
    // One moment of a script: `ms` counts from t0, and `bytes` is used only for In.
    enum What { In, Data, End } what;
    int ms;
    std::string bytes;
};
// Helpers that build the three kinds of event.
Event In(int ms, std::string bytes) {
    return {Event::In, ms, std::move(bytes)};
}
Event Data(int ms) {
    return {Event::Data, ms, {}};
}
Event End(int ms) {
    return {Event::End, ms, {}};
}

// What one run of a script produced, collected by Play.
struct Played {
    std::vector<std::string> sent; // "ms text", CR written as \r
    State state;
    HangUp outcome;
    // True when the dialer judges that another attempt cannot mend the failure.
    bool hopeless;
    // The failure's text, such as "modem: BUSY"; empty when there is none.
    std::string why;
    std::vector<ModemDialer::LogLine> log;
    std::vector<int32_t> stages; // each stage the dialer told, as it changed
};

// Plays the script as ModemTransport does: writes every command at once and wakes
// the dialer at each of its waits' ends, up to `untilMs`.
Played Play(const std::vector<Event>& script, int untilMs, const std::string& init = kInit) {
    // The dialer gets both strings at construction and sends them only when its state calls for
    // them.
    ModemDialer dialer(init, kDial);
    Played run;
    // Takes the command the dialer has waiting, if any, and records it as "ms text". Calling Sent
    // at the same moment tells the dialer its write is finished, and the dialer's timings count
    // from there. The log is drained each time, and a stage is recorded only when it differs from
    // the last one.
    const auto collect = [&](ModemDialer::Clock::time_point at) {
        if (const std::string command = dialer.TakeCommand(); !command.empty()) {
            const auto ms = std::chrono::duration_cast<Ms>(at - t0).count();
            run.sent.push_back(std::to_string(ms) + " " + command);
            dialer.Sent(at);
        }
        for (auto& line : dialer.TakeLog())
            run.log.push_back(std::move(line));
        if (run.stages.empty() || run.stages.back() != dialer.Stage())
            run.stages.push_back(dialer.Stage());
    };
    // Ticks the dialer at each wake time it asks for, as long as that time is not after `at`. The
    // guard of 100 turns a dialer that keeps asking without moving on into a test failure rather
    // than an endless loop.
    const auto wakeUntil = [&](ModemDialer::Clock::time_point at) {
        for (int guard = 0; guard < 100; ++guard) {
            const auto wake = dialer.NextWake();
            if (!wake || *wake > at)
                return;
            dialer.Tick(*wake);
            collect(*wake);
        }
        ADD_FAILURE() << "the dialer keeps waking without moving on";
    };
    // Starts at t0 and collects at once, so the init string is recorded at 0 ms.
    dialer.Start(t0);
    collect(t0);
    for (const Event& event : script) {
        const auto at = t0 + Ms(event.ms);
        // Timers due before the event fire first. This order decides, for example, that the init
        // string is sent again at 3000 ms before an OK arriving at 3010.
        wakeUntil(at);
        if (event.what == Event::In)
            dialer.Input(event.bytes, at);
        else if (event.what == Event::Data)
            dialer.Sent(at);
        else
            dialer.HangUpCall(at);
        collect(at);
    }
    // Runs on past the last event so that later timeouts still fire.
    wakeUntil(t0 + Ms(untilMs));
    run.state = dialer.GetState();
    run.outcome = dialer.Outcome();
    run.hopeless = dialer.Hopeless();
    run.why = dialer.Why();
    return run;
}

// The opening every successful script shares: init at 0 ms, then the dial at 5 ms, when the OK
// comes in.
std::vector<std::string> Connected(std::vector<std::string> more = {}) {
    std::vector<std::string> sent = {"0 AT&D0&K0X3\r", "5 ATDw0432123456\r"};
    sent.insert(sent.end(), more.begin(), more.end());
    return sent;
}

// A status request on the wire, as a board's data.
const std::string kFrame("\xA5\x5A\x40\x00\x00\x00\x00\x00\x00\x00\xC7\xEE", 12);

// The dialer accepts verbose and numeric results, with CR or CR LF, echo, results in pieces, and
// RING anywhere. Results must be whole lines, so "OKAY? NO" and "CONNECTION REFUSED" are no
// results. Unknown numbers such as 40 and 77 are passed over, and such cases stay Opening.
TEST(ModemDialer, OpensAgainstEachWayAModemWritesItsResults) {
    const struct {
        const char* name;
        std::vector<Event> script;
        State state;
    } cases[] = {
        {"verbose", {In(5, "\r\nOK\r\n"), In(3000, "\r\nCONNECT 38400\r\n")}, State::Online},
        {"numeric, CR only", {In(5, "0\r"), In(3000, "12\r")}, State::Online},
        {"numeric CONNECT alone", {In(5, "0\r"), In(3000, "1\r")}, State::Online},
        {"CR only, verbose", {In(5, "\rOK\r"), In(3000, "\rCONNECT\r")}, State::Online},
        {"echo on",
         {In(5, "AT&D0&K0X3\r\r\nOK\r\n"), In(20, "ATDw0432123456\r"),
          In(3000, "\r\nCONNECT 9600/ARQ/V42BIS\r\n")},
         State::Online},
        {"results in pieces",
         {In(2, "\r\nO"), In(5, "K\r\n"), In(3000, "\r\nCONN"), In(3050, "ECT 38400\r\n")},
         State::Online},
        {"RING at any moment",
         {In(2, "\r\nRING\r\n"), In(5, "\r\nOK\r\n"), In(1000, "\r\nRING\r\n"), In(2000, "2\r"),
          In(3000, "\r\nCONNECT\r\n")},
         State::Online},
        {"a long text without a line end is no result",
         {In(5, std::string(100, 'O') + "\r\nOK\r\n"), In(3000, "\r\nCONNECT\r\n")},
         State::Online},
        {"results are whole lines",
         {In(3, "\r\nOKAY? NO\r\n"), In(5, "\r\nOK\r\n"), In(3000, "\r\nCONNECTION REFUSED\r\n")},
         State::Opening},
        {"codes makers number otherwise are passed over",
         {In(5, "0\r"), In(1000, "40\r"), In(2000, "77\r")},
         State::Opening},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 4000 ms is well before the 65 s limit on the dial, so an unanswered dial is still
        // Opening.
        const Played run = Play(c.script, 4000);
        EXPECT_EQ(run.state, c.state) << run.why;
        EXPECT_EQ(run.sent, Connected());
    }
}

// BUSY, NO DIALTONE, NO ANSWER and NO CARRIER leave hope for a later attempt; ERROR does not. A
// numeric result's text also carries its meaning in parentheses.
TEST(ModemDialer, TellsWhichFailuresAnotherAttemptMayMend) {
    const struct {
        const char* name;
        std::vector<Event> script;
        bool hopeless;
        const char* why;
    } cases[] = {
        {"BUSY", {In(5, "\r\nOK\r\n"), In(900, "\r\nBUSY\r\n")}, false, "modem: BUSY"},
        {"BUSY, numeric", {In(5, "0\r"), In(900, "7\r")}, false, "modem: 7 (BUSY)"},
        {"NO DIALTONE", {In(5, "0\r"), In(900, "6\r")}, false, "modem: 6 (NO DIALTONE)"},
        {"NO DIAL TONE", {In(5, "OK\r"), In(900, "NO DIAL TONE\r")}, false, "modem: NO DIAL TONE"},
        {"NO ANSWER", {In(5, "0\r"), In(900, "8\r")}, false, "modem: 8 (NO ANSWER)"},
        {"NO CARRIER",
         {In(5, "\r\nOK\r\n"), In(900, "\r\nNO CARRIER\r\n")},
         false,
         "modem: NO CARRIER"},
        {"ERROR to the dial",
         {In(5, "0\r"), In(900, "4\r")},
         true,
         "modem: ERROR to the dial command"},
        {"ERROR to the init string", {In(5, "\r\nERROR\r\n")}, true, "modem: ERROR to AT&D0&K0X3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = Play(c.script, 1000);
        EXPECT_EQ(run.state, State::Failed);
        EXPECT_EQ(run.hopeless, c.hopeless);
        EXPECT_EQ(run.why, c.why);
    }
    // A dial that never ends is ended by a character after 65 s.
    const Played run = Play({In(5, "\r\nOK\r\n")}, 70000);
    EXPECT_EQ(run.state, State::Failed);
    EXPECT_FALSE(run.hopeless);
    EXPECT_EQ(run.sent, Connected({"65005 \r"}));
}

// With no OK within 3 s, the init string is sent again. Three more silent seconds suggest a call
// still up, so "+++" follows, then ATH on its OK, then the init string and the dial. The board's
// data is no result and does not count as an answer. NO CARRIER after "+++" means the call has
// gone, so ATH is skipped. With no answer to "+++", a second one goes 5.5 s later, and a run where
// nothing ever answers ends Failed.
TEST(ModemDialer, SendsTheInitStringAgainThenEndsACallLeftUp) {
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<std::string> sent;
        State state;
    } cases[] = {
        {"the first command lost",
         {In(3010, "\r\nOK\r\n"), In(6000, "\r\nCONNECT\r\n")},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "3010 ATDw0432123456\r"},
         State::Online},
        // Online from an earlier call, the modem passes both init strings to the board;
        // after three seconds of silence the escape works at once.
        {"a call left up",
         {In(7000, "\r\nOK\r\n"), In(7050, "\r\nOK\r\n"), In(7060, "\r\nOK\r\n"),
          In(9000, "\r\nCONNECT\r\n")},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++", "7000 ATH\r", "7050 AT&D0&K0X3\r",
          "7060 ATDw0432123456\r"},
         State::Online},
        {"a call left up, the board's data instead of results",
         {In(100, kFrame), In(3100, kFrame), In(8000, "0\r"), In(8050, "0\r"), In(8060, "0\r"),
          In(9000, "1\r")},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++", "8000 ATH\r", "8050 AT&D0&K0X3\r",
          "8060 ATDw0432123456\r"},
         State::Online},
        // S12 above the three seconds kept: the longer guard time follows.
        {"a call left up behind a guard time of 5 s",
         {In(16500, "\r\nOK\r\n"), In(16550, "\r\nOK\r\n"), In(16560, "\r\nOK\r\n")},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++", "11500 +++", "16500 ATH\r",
          "16550 AT&D0&K0X3\r", "16560 ATDw0432123456\r"},
         State::Opening},
        {"a carrier lost while the call was being ended",
         {In(6500, "\r\nNO CARRIER\r\n"), In(6510, "\r\nOK\r\n")},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++", "6500 AT&D0&K0X3\r",
          "6510 ATDw0432123456\r"},
         State::Opening},
        {"nothing answers",
         {},
         {"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++", "11500 +++"},
         State::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 20000 ms leaves room for the second "+++" at 11500 ms and what follows it.
        const Played run = Play(c.script, 20000);
        EXPECT_EQ(run.state, c.state) << run.why;
        EXPECT_EQ(run.sent, c.sent);
        EXPECT_FALSE(run.hopeless);
    }
}

// The stages a caller shows while it waits: what the dialer waits for now, whatever
// the modem says; a hang-up belongs to a connection that has gone and tells none.
TEST(ModemDialer, TellsTheStageOfTheOpening) {
    // The stage follows what the dialer waits for. RING changes nothing, and ending a call found
    // up shows as its own stage between two MODEM_INIT stages.
    const std::vector<Event> online = {In(5, "\r\nOK\r\n"), In(3000, "\r\nCONNECT\r\n")};
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<int32_t> stages;
    } cases[] = {
        {"a call that comes up",
         online,
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_DIALLING, OCI_PROGRESS_LINK_UP}},
        {"a busy number",
         {In(5, "0\r"), In(900, "7\r")},
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_DIALLING, OCI_PROGRESS_NONE}},
        {"the init string sent again, RING meanwhile",
         {In(1000, "\r\nRING\r\n"), In(3010, "\r\nOK\r\n"), In(6000, "\r\nCONNECT\r\n")},
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_DIALLING, OCI_PROGRESS_LINK_UP}},
        {"a call left up",
         {In(7000, "\r\nOK\r\n"), In(7050, "\r\nOK\r\n"), In(7060, "\r\nOK\r\n"),
          In(9000, "\r\nCONNECT\r\n")},
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_MODEM_ENDING_CALL, OCI_PROGRESS_MODEM_INIT,
          OCI_PROGRESS_DIALLING, OCI_PROGRESS_LINK_UP}},
        {"the hang-up after the call",
         {In(5, "\r\nOK\r\n"), In(10, "\r\nCONNECT\r\n"), End(1200), In(3500, "\r\nOK\r\n"),
          In(3550, "\r\nOK\r\n")},
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_DIALLING, OCI_PROGRESS_LINK_UP, OCI_PROGRESS_NONE}},
        {"a dial ended by the caller",
         {In(5, "0\r"), End(1000), In(1010, "3\r")},
         {OCI_PROGRESS_MODEM_INIT, OCI_PROGRESS_DIALLING, OCI_PROGRESS_NONE}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Play(c.script, 20000).stages, c.stages);
    }
}

// Whether any log line at that level contains the text.
bool Says(const Played& run, int32_t level, const std::string& text) {
    for (const auto& line : run.log)
        if (line.level == level && line.text.find(text) != std::string::npos)
            return true;
    return false;
}

// The first "+++" goes at 2600 ms, 1600 ms after the last data at 1000, not when the caller ends
// at 1200. The second goes 5.5 s after the first. An OK to ATH, NO CARRIER to ATH, or NO CARRIER
// during the guard time confirms the end. Anything else leaves it unconfirmed, and that alone logs
// the error line.
TEST(ModemDialer, HangsUpWithGuardTimesAndSaysWhenTheEndIsNotConfirmed) {
    // Online at 5 ms; the last data sent at 1000 ms; the caller ends at 1200 ms.
    const std::vector<Event> online = {In(5, "\r\nOK\r\n"), In(10, "\r\nCONNECT\r\n"), Data(1000),
                                       End(1200)};
    const auto then = [&](std::vector<Event> more) {
        std::vector<Event> script = online;
        script.insert(script.end(), more.begin(), more.end());
        return script;
    };
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<std::string> sent;
        HangUp outcome;
    } cases[] = {
        {"S12 within the first guard time",
         then({In(3500, "\r\nOK\r\n"), In(3550, "\r\nOK\r\n")}),
         {"2600 +++", "3500 ATH\r"},
         HangUp::Confirmed},
        {"numeric results, echo on",
         then({In(3500, "0\r"), In(3510, "ATH\r"), In(3550, "0\r")}),
         {"2600 +++", "3500 ATH\r"},
         HangUp::Confirmed},
        // The first "+++" is data to a modem with S12 = 100 (2 s): no OK; the second
        // comes after 5.5 s of silence and the OK two seconds after it.
        {"S12 of 2 s",
         then({In(10000, "\r\nOK\r\n"), In(10050, "\r\nOK\r\n")}),
         {"2600 +++", "8100 +++", "10000 ATH\r"},
         HangUp::Confirmed},
        {"the far end hangs up during the guard time",
         then({In(2000, "\r\nNO CARRIER\r\n")}),
         {},
         HangUp::Confirmed},
        {"ATH answered with NO CARRIER",
         then({In(3500, "\r\nOK\r\n"), In(3550, "\r\nNO CARRIER\r\n")}),
         {"2600 +++", "3500 ATH\r"},
         HangUp::Confirmed},
        {"no OK to either escape", {}, {"2600 +++", "8100 +++"}, HangUp::Unconfirmed},
        {"ERROR to ATH",
         then({In(3500, "\r\nOK\r\n"), In(3550, "\r\nERROR\r\n")}),
         {"2600 +++", "3500 ATH\r"},
         HangUp::Unconfirmed},
        {"no OK to ATH",
         then({In(3500, "\r\nOK\r\n")}),
         {"2600 +++", "3500 ATH\r"},
         HangUp::Unconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty script stands for the online part alone, with no answer to either escape.
        const Played run = Play(c.script.empty() ? online : c.script, 20000);
        EXPECT_EQ(run.state, State::Closed);
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.sent, Connected(c.sent));
        EXPECT_EQ(Says(run, orvexlink::kLogErrors, "could not be confirmed ended"),
                  c.outcome == HangUp::Unconfirmed);
    }
}

// A dial is ended by a lone CR sent at once, and a numeric 3 confirms it. When CONNECT crosses the
// CR, the call is hung up as usual: "+++" comes at 2600, 1600 ms after the CR.
TEST(ModemDialer, EndsADialUnderWayAndKnowsWhenThereIsNoCall) {
    const struct {
        const char* name;
        std::vector<Event> script;
        std::vector<std::string> sent;
        HangUp outcome;
    } cases[] = {
        {"dial ended", {In(5, "0\r"), End(1000), In(1010, "3\r")}, {"1000 \r"}, HangUp::Confirmed},
        // The CONNECT crossed the character: the call is up and is hung up.
        {"the dial came through as it was ended",
         {In(5, "\r\nOK\r\n"), End(1000), In(1010, "\r\nCONNECT\r\n"), In(3500, "\r\nOK\r\n"),
          In(3550, "\r\nOK\r\n")},
         {"1000 \r", "2600 +++", "3500 ATH\r"},
         HangUp::Confirmed},
        {"no result to the ended dial",
         {In(5, "\r\nOK\r\n"), End(1000)},
         {"1000 \r"},
         HangUp::Unconfirmed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Played run = Play(c.script, 20000);
        EXPECT_EQ(run.state, State::Closed);
        EXPECT_EQ(run.outcome, c.outcome);
        EXPECT_EQ(run.sent, Connected(c.sent));
    }
    // Still waiting for the init string's OK: no call of ours to end.
    Played run = Play({End(1000)}, 5000);
    EXPECT_EQ(run.state, State::Closed);
    EXPECT_EQ(run.outcome, HangUp::None);
    EXPECT_EQ(run.sent, std::vector<std::string>{"0 AT&D0&K0X3\r"});
    // Ended while ending a call found up: that call is hung up, and no dial follows.
    run = Play({End(6500), In(7000, "\r\nOK\r\n"), In(7050, "\r\nOK\r\n")}, 20000);
    EXPECT_EQ(run.state, State::Closed);
    EXPECT_EQ(run.outcome, HangUp::Confirmed);
    EXPECT_EQ(run.sent, (std::vector<std::string>{"0 AT&D0&K0X3\r", "3000 AT&D0&K0X3\r", "6000 +++",
                                                  "7000 ATH\r"}));
}

// A loss is seen only as a whole result line in the form the modem used while opening. Verbose NO
// CARRIER counts even in pieces. A numeric "3" counts only after a quiet spell, not 1 ms behind
// data, and never from a verbose modem. A lost carrier leaves the dialer Idle, with the reason
// "modem: NO CARRIER".
TEST(ModemDialer, SeesTheCarrierLossAmidTheData) {
    const std::vector<Event> verbose = {In(0, "\r\nOK\r\n"), In(5, "\r\nCONNECT\r\n")};
    const std::vector<Event> numeric = {In(0, "0\r"), In(5, "1\r")};
    const struct {
        const char* name;
        const std::vector<Event>& call;
        std::vector<Event> data;
        bool lost;
    } cases[] = {
        {"verbose", verbose, {In(500, kFrame), In(2000, "\r\nNO CARRIER\r\n")}, true},
        {"verbose, in pieces",
         verbose,
         {In(500, kFrame + "\r\nNO CA"), In(510, "RRIER\r\n")},
         true},
        {"numeric, after a quiet spell", numeric, {In(500, kFrame), In(2000, "3\r")}, true},
        {"numeric, in pieces", numeric, {In(500, kFrame), In(2000, "3"), In(2001, "\r")}, true},
        // Right behind data, "3" and CR are data: a board's answer may hold them.
        {"numeric, behind data", numeric, {In(500, kFrame), In(501, "3\r")}, false},
        {"numeric, a line amid the data", numeric, {In(500, kFrame + "\r3\r" + kFrame)}, false},
        {"a verbose modem's \"3\"", verbose, {In(500, kFrame), In(2000, "3\r")}, false},
        {"NO CARRIER behind other text", verbose, {In(500, "xNO CARRIER\r\n")}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> script = c.call;
        script.insert(script.end(), c.data.begin(), c.data.end());
        const Played run = Play(script, 3000);
        EXPECT_EQ(run.state, c.lost ? State::Idle : State::Online);
        EXPECT_EQ(run.why, c.lost ? "modem: NO CARRIER" : "");
    }
}

} // namespace
