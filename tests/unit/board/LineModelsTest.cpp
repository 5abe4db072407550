// The line models on their own, on a clock of the test's making: what the modem
// answers to each command line, how many bytes a paced line lets through by a given
// time, and when a pulse train sets and puts back its byte.
#include "ModemLine.h"
#include "NetImpairment.h"
#include "SerialPacing.h"
#include "StatusPulses.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
const Clock::time_point t0{};

TEST(ModemLine, AnswersEachCommandLineAsAHayesModem) {
    const struct {
        const char* input;
        const char* output;
    } cases[] = {
        {"AT&D0&K0X3\r", "\r\nOK\r\n"},
        {"at&f\r\n", "\r\nOK\r\n"},                 // lower case; the LF is ignored
        {"noise AT\r", "\r\nOK\r\n"},               // text before AT is noise
        {"hello\r", ""},                            // no AT: no answer
        {"AT!\r", "\r\nERROR\r\n"},                 // no command
        {"AT&\r", "\r\nERROR\r\n"},                 // '&' without a letter
        {"ATO\r", "\r\nNO CARRIER\r\n"},            // no call to go back to
        {"ATH\r", "\r\nOK\r\n"},                    // hanging up without a call is fine
        {"ATE1\rAT\r", "\r\nOK\r\nAT\r\r\nOK\r\n"}, // echo on from the next character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ModemLine modem;
        EXPECT_EQ(modem.Input(c.input, t0), "");
        EXPECT_EQ(modem.TakeOutput(t0), c.output);
    }
}

TEST(ModemLine, EchoesAnswersInNumbersAndLosesCommandsAsSet) {
    const struct {
        bool echo, numeric;
        unsigned lose;
        const char* input;
        const char* output;
    } cases[] = {
        {false, false, 0, "ATV0\rAT!\rATO\r", "0\r4\r3\r"}, // V0: the number and CR
        {false, true, 0, "AT\rATV1\r", "0\r\r\nOK\r\n"},    // numeric from the start
        {true, false, 0, "AT\r", "AT\r\r\nOK\r\n"},         // echo from the start
        // ATZ brings back the start-up profile, &F the factory's: no echo, words.
        {true, true, 0, "ATE0V1\rATZ\rAT\r", "ATE0V1\r\r\nOK\r\n0\rAT\r0\r"},
        {true, true, 0, "AT&F\rAT\r", "AT&F\r\r\nOK\r\n\r\nOK\r\n"},
        // Still starting up: the first line is lost unheard, echo and all.
        {true, false, 1, "AT&D0\rAT\r", "AT\r\r\nOK\r\n"},
        {false, false, 2, "AT\r\nAT\rAT\r", "\r\nOK\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        ModemLine modem;
        modem.SetEcho(c.echo);
        modem.SetNumeric(c.numeric);
        modem.lose = c.lose;
        EXPECT_EQ(modem.Input(c.input, t0), "");
        EXPECT_EQ(modem.TakeOutput(t0), c.output);
    }
    // CONNECT tells the line's speed as a number.
    ModemLine modem;
    modem.settings.dial = 100ms;
    modem.settings.speed = 9600;
    modem.Input("ATV0D1\r", t0);
    modem.Tick(t0 + 100ms);
    EXPECT_EQ(modem.TakeOutput(t0 + 100ms), "12\r");
    EXPECT_TRUE(modem.Online());
}

TEST(ModemLine, DialsEscapesAndFollowsTheGuardTimeOfS12) {
    ModemLine modem;
    modem.settings.dial = 2000ms;
    modem.Input("ATS12=10D123\r", t0); // guard time 10/50 s
    EXPECT_EQ(modem.NextWake(), t0 + 2000ms);
    modem.Tick(t0 + 1999ms);
    EXPECT_FALSE(modem.Online());
    modem.Tick(t0 + 2000ms);
    EXPECT_EQ(modem.TakeOutput(t0 + 2000ms), "\r\nCONNECT 38400\r\n"); // no OK for ATD
    ASSERT_TRUE(modem.Online());

    const auto t = t0 + 2000ms;
    EXPECT_EQ(modem.Input("+++", t + 200ms), "+++"); // passed on as data
    EXPECT_EQ(modem.NextWake(), t + 400ms);
    modem.Tick(t + 399ms);
    EXPECT_TRUE(modem.Online());
    modem.Tick(t + 400ms);
    EXPECT_FALSE(modem.Online());
    EXPECT_TRUE(modem.CallUp());
    EXPECT_EQ(modem.TakeOutput(t + 400ms), "\r\nOK\r\n");
    // ATO goes back; data right after the third '+' cancels an escape.
    modem.Input("ATO\r", t + 500ms);
    ASSERT_TRUE(modem.Online());
    modem.Input("+++", t + 800ms);
    modem.Input("x", t + 900ms);
    modem.Tick(t + 2000ms);
    EXPECT_TRUE(modem.Online());
}

TEST(SerialPacing, LetsThroughNoMoreThanTheWireCarries) {
    SerialPacing line;
    line.SetBaud(9600); // 960 bytes a second
    line.Push(std::string(96, 'x'), t0);
    EXPECT_EQ(line.Take(t0 + 50ms).size(), 48u);
    EXPECT_GE(line.NextWake(), t0 + 51ms); // the next byte, a millisecond later at the soonest
    line.Push("yy", t0 + 60ms);            // behind what is still on the wire
    EXPECT_EQ(line.Take(t0 + 100ms).size(), 48u);
    EXPECT_EQ(line.Take(t0 + 101ms), "");
    EXPECT_EQ(line.Take(t0 + 102500us), "yy");
    EXPECT_FALSE(line.NextWake());
    // An idle wire starts over when bytes come.
    line.Push("z", t0 + 5s);
    EXPECT_EQ(line.Take(t0 + 5s), "");
    EXPECT_EQ(line.Take(t0 + 5s + 1100us), "z");
}

TEST(StatusPulses, SetAndPutBackTheByteOnTime) {
    uint8_t status[71] = {};
    status[12] = 1;
    StatusPulses pulses;
    pulses.Start(12, 5, 60ms, 2, 100ms, status, t0);
    EXPECT_EQ(status[12], 5);
    const struct {
        std::chrono::milliseconds at;
        uint8_t value;
    } steps[] = {{59ms, 5}, {60ms, 1}, {159ms, 1}, {160ms, 5}, {220ms, 1}};
    for (const auto& step : steps) {
        pulses.Apply(status, t0 + step.at);
        EXPECT_EQ(status[12], step.value) << step.at.count();
    }
    EXPECT_EQ(pulses.Running(), 0u);
    // A new train on the byte ends the running one, putting the byte back first.
    pulses.Start(12, 7, 1s, 1, 1ms, status, t0);
    pulses.Start(12, 9, 1s, 1, 1ms, status, t0);
    pulses.Stop(status);
    EXPECT_EQ(status[12], 1);
}

TEST(NetImpairment, DrawsLossAndDuplicationInTheirShare) {
    NetImpairment net(7);
    net.loss = 20;
    net.duplicate = 10;
    net.delay = 30ms;
    net.jitter = 10ms;
    std::size_t copies = 0;
    for (int i = 0; i < 10000; ++i)
        for (const auto at : net.Datagram(t0)) {
            ++copies;
            EXPECT_GE(at, t0 + 30ms);
            EXPECT_LE(at, t0 + 40ms);
        }
    EXPECT_NEAR(static_cast<double>(copies), 10000 * 0.8 * 1.1, 300);
    // A stream never overtakes itself.
    EXPECT_EQ(net.Stream(t0, t0 + 1s), t0 + 1s);

    // A copy that comes late: the original on time, the copy that much after it.
    net.loss = 0;
    net.duplicate = 100;
    net.copyDelay = 150ms;
    for (int i = 0; i < 100; ++i) {
        const auto pair = net.Datagram(t0);
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_EQ(pair[1] - pair[0], 150ms);
    }
}

} // namespace
