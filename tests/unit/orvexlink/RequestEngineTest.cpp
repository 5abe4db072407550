// The request engine driven through a scripted line in a time of the test's own:
// no socket, no sleep, so every figure below is exact on any machine.
#include "RequestEngine.h"
#include "LinkLog.h"
#include "OrvexFraming.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

using namespace orvexlink;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

namespace {

// Time moves only when the engine waits.
class TestClock : public EngineClock {
public:
    Clock::time_point Now() const override { return now; }
    bool Pause(Deadline until) override {
        now = std::max(now, until);
        return true;
    }
    bool Cancelled() const override { return false; }

    Clock::time_point now{std::chrono::hours(1)};
};

// A line whose far side is a script: a peer that hears every send and schedules
// what arrives, piece by piece, at the test clock's times.
class ScriptedLine : public Transport {
public:
    struct Piece {
        Clock::time_point at;
        Bytes bytes;
        std::string source;
    };
    struct Sent {
        Clock::time_point at;
        TZelkBasicMsg frame;
    };
    // Hears one request frame sent at clock.now.
    using Peer = std::function<void(ScriptedLine& line, const TZelkBasicMsg& request)>;

    ScriptedLine(TestClock& clock, bool datagrams) : Transport(-1), clock_(clock) {
        datagrams_ = datagrams;
    }

    OpenResult Open(Deadline deadline) override {
        ++opens;
        if (!openResults.empty()) {
            const OpenResult result = openResults.front();
            openResults.pop_front();
            if (result != OpenResult::Opened) {
                // A connect that hears nothing takes the whole time.
                if (result == OpenResult::Retry)
                    clock_.now = std::max(clock_.now, deadline);
                lastError_ = "scripted failure";
                return result;
            }
        }
        open_ = true;
        return OpenResult::Opened;
    }
    void Abandon() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool Resends() const override { return datagrams_; }

    bool Send(const uint8_t* data, std::size_t size, Deadline) override {
        FrameDecoder decoder(kProtocolAny);
        decoder.Feed(data, size);
        TZelkBasicMsg frame;
        while (decoder.Next(frame)) {
            sent.push_back({clock_.now, frame});
            if (peer)
                peer(*this, frame);
        }
        return true;
    }

    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override {
        if (flood) {
            // A peer that never stops: a start mark every millisecond.
            clock_.now += 1ms;
            buffer[0] = 0xA5;
            return 1;
        }
        if (pending_.empty() || pending_.front().at > deadline) {
            clock_.now = std::max(clock_.now, deadline);
            return kTimedOut;
        }
        Piece piece = std::move(pending_.front());
        pending_.pop_front();
        clock_.now = std::max(clock_.now, piece.at);
        const std::size_t n = std::min(size, piece.bytes.size());
        std::copy_n(piece.bytes.begin(), n, buffer);
        arrival_ = piece.at;
        return static_cast<long>(n);
    }

    void Drain(Deadline) override {
        while (!pending_.empty() && pending_.front().at <= clock_.now)
            pending_.pop_front();
    }

    // Bytes that arrive at the time.
    void Arrive(Clock::time_point at, Bytes bytes) {
        Piece piece{at, std::move(bytes), {}};
        const auto later = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Piece& p) { return p.at > at; });
        pending_.insert(later, std::move(piece));
    }

    std::deque<OpenResult> openResults;
    Peer peer;
    bool flood = false;
    int opens = 0;
    std::vector<Sent> sent;

private:
    TestClock& clock_;
    bool datagrams_;
    bool open_ = false;
    std::deque<Piece> pending_;
    std::optional<Clock::time_point> arrival_;
};

TZelkBasicMsg Frame(uint8_t command, uint8_t value = 0) {
    TZelkBasicMsg frame{};
    frame.Command = command;
    frame.Length = 1;
    frame.Data[0] = value;
    return frame;
}

Bytes Wire(const TZelkBasicMsg& frame) {
    return EncodeFrame(frame, kProtocolCurrent);
}

// A board that answers every request after the round trip, unless told to lose it;
// its answers carry the number of the request they answer.
struct Board {
    Clock::duration roundTrip = 40ms;
    std::function<bool(int request)> lost = [](int) { return false; };
    int heard = 0;

    // Loses the next request only.
    void LoseNext() {
        lost = [next = heard + 1](int n) { return n == next; };
    }
    void LoseNone() {
        lost = [](int) { return false; };
    }

    ScriptedLine::Peer Peer(TestClock& clock) {
        return [this, &clock](ScriptedLine& line, const TZelkBasicMsg& request) {
            const int n = ++heard;
            if (!lost(n))
                line.Arrive(clock.now + roundTrip,
                            Wire(Frame(request.Command, static_cast<uint8_t>(n))));
        };
    }
};

class Engine : public testing::Test {
protected:
    Outcome Ask(uint8_t command, std::chrono::milliseconds timeout = 1500ms) {
        start = clock.now;
        return engine.Exchange(Frame(command), timeout, kProtocolCurrent);
    }
    // Milliseconds from the start of the last request.
    long Since(Clock::time_point t) const {
        return static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count());
    }
    std::vector<long> SendTimes() const {
        std::vector<long> times;
        for (const auto& s : line.sent)
            if (s.at >= start)
                times.push_back(Since(s.at));
        return times;
    }

    TestClock clock;
    ScriptedLine line{clock, true};
    LinkLog log;
    RequestEngine engine{line, log, clock};
    Clock::time_point start;
};

TEST_F(Engine, AnUnansweredDatagramIsSentAgainWithADoublingInterval) {
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    const Outcome outcome = Ask('@');
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.error, kErrTimeout);
    // 250 ms before any round trip is known, then 500; the next would fall after
    // the deadline, where the request ends.
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 250, 750}));
    EXPECT_EQ(Since(clock.now), 1500);

    // However long the last wait, a short timeout still sends a lost request twice.
    const Outcome shortOne = Ask('@', 100ms);
    EXPECT_FALSE(shortOne.ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 50}));
}

TEST_F(Engine, TheResendIntervalFollowsTheRoundTripAndKarnsRule) {
    Board board;
    line.peer = board.Peer(clock);
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    board.roundTrip = 100ms;
    // First measurement 100 ms: 100 + 4 x 50 = 300 ms before a resend.
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(Since(clock.now), 100);
    board.LoseNext();
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 300}));
    // The answer to the resend says nothing of the round trip: the doubled
    // interval stays until a request sent once is answered.
    board.LoseNext();
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 600}));
    board.LoseNone();
    ASSERT_TRUE(Ask('@').ok);
    // Measured again (100 ms on a smoothed 100 ms): 100 + 4 x 37.5 = 250 ms.
    board.LoseNext();
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 250}));

    // However fast the board, never sooner than 50 ms.
    board.roundTrip = 1ms;
    board.LoseNone();
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(Ask('@').ok);
    board.LoseNext();
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 50}));
}

TEST_F(Engine, OnlyAnAnswerThatRepeatsTheCommandIsTaken) {
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    line.peer = [&](ScriptedLine& l, const TZelkBasicMsg& request) {
        // A late answer to another command, noise, then the answer in three reads.
        l.Arrive(clock.now + 5ms, Wire(Frame('S', 1)));
        l.Arrive(clock.now + 6ms, {0x00, 0xA5, 0x13, 0x7E});
        const Bytes answer = Wire(Frame(request.Command, 2));
        l.Arrive(clock.now + 7ms, Bytes(answer.begin(), answer.begin() + 3));
        l.Arrive(clock.now + 8ms, Bytes(answer.begin() + 3, answer.begin() + 9));
        l.Arrive(clock.now + 9ms, Bytes(answer.begin() + 9, answer.end()));
    };
    const Outcome outcome = Ask('@');
    ASSERT_TRUE(outcome.ok);
    EXPECT_EQ(outcome.frame.Command, '@');
    EXPECT_EQ(outcome.frame.Data[0], 2);
    EXPECT_EQ(Since(clock.now), 9);
}

TEST_F(Engine, EveryWaitEndsAtItsDeadline) {
    // Opening that never succeeds within the time.
    line.openResults = {OpenResult::Refused, OpenResult::Refused, OpenResult::Retry};
    start = clock.now;
    EXPECT_FALSE(engine.OpenUntil(clock.now + 700ms, true));
    EXPECT_EQ(Since(clock.now), 700);

    // A request whose reopening takes all its time.
    line.openResults = {OpenResult::Retry};
    Outcome outcome = Ask('@', 800ms);
    EXPECT_EQ(outcome.error, kErrOpen);
    EXPECT_EQ(Since(clock.now), 800);

    // A peer that never stops sending start marks.
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    line.flood = true;
    outcome = Ask('@', 1000ms);
    EXPECT_EQ(outcome.error, kErrTimeout);
    EXPECT_GE(Since(clock.now), 1000);
    EXPECT_LE(Since(clock.now), 1001);
}

} // namespace
