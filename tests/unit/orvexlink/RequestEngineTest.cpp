// The request engine driven through a scripted line in a time of the test's own:
// no socket, no sleep, so every figure below is exact on any machine.
#include "RequestEngine.h"
#include "LinkLog.h"
#include "LinkProgress.h"
#include "OrvexFraming.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>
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
        if (paused)
            paused();
        now = std::max(now, until);
        return true;
    }
    bool Cancelled() const override { return false; }

    Clock::time_point now{std::chrono::hours(1)};
    // Called as each pause begins.
    std::function<void()> paused;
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
        Report(OCI_PROGRESS_CONNECTING, "scripted");
        if (!openResults.empty()) {
            const OpenResult result = openResults.front();
            openResults.pop_front();
            if (result != OpenResult::Opened) {
                // A connect that hears nothing takes the whole time.
                if (result == OpenResult::Retry)
                    clock_.now = std::max(clock_.now, deadline);
                lastError_ = "scripted failure";
                return Failed(result == OpenResult::Refused ? OCI_FAIL_REFUSED : OCI_FAIL_OTHER,
                              result);
            }
        }
        open_ = true;
        Report(OCI_PROGRESS_LINK_UP, "scripted");
        return OpenResult::Opened;
    }
    void Abandon() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool Resends() const override { return datagrams_; }
    bool ReopenWhenSilent() const override { return !datagrams_; }
    std::string Source() const override { return source_; }
    std::string BoardAddress() const override { return boardAddress; }
    std::optional<Clock::time_point> Arrival() const override { return arrival_; }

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
        source_ = piece.source;
        return static_cast<long>(n);
    }

    // As the real carriers, within a bound: a backlog beyond it stays.
    void Drain(Deadline) override {
        std::size_t drained = 0;
        while (!pending_.empty() && pending_.front().at <= clock_.now && drained < kDrainLimit) {
            drained += pending_.front().bytes.size();
            pending_.pop_front();
        }
    }

    // Bytes that arrive at the time, from the source.
    void Arrive(Clock::time_point at, Bytes bytes, std::string source = {}) {
        Piece piece{at, std::move(bytes), std::move(source)};
        const auto later = std::find_if(pending_.begin(), pending_.end(),
                                        [&](const Piece& p) { return p.at > at; });
        pending_.insert(later, std::move(piece));
    }

    std::deque<OpenResult> openResults;
    Peer peer;
    std::string boardAddress;
    bool flood = false;
    int opens = 0;
    std::vector<Sent> sent;

private:
    TestClock& clock_;
    bool datagrams_;
    bool open_ = false;
    std::deque<Piece> pending_;
    std::optional<Clock::time_point> arrival_;
    std::string source_;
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
    std::string address;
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
                            Wire(Frame(request.Command, static_cast<uint8_t>(n))), address);
        };
    }
};

// The engine on a datagram line, or on a stream.
template <bool Datagrams> class EngineOn : public testing::Test {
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
    ScriptedLine line{clock, Datagrams};
    LinkLog log;
    RequestEngine engine{line, log, clock};
    Clock::time_point start;
};
using Engine = EngineOn<true>;
using StreamEngine = EngineOn<false>;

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

    // A steady path makes the variation small; a quarter of the round trip at least
    // keeps an answer a little slower than usual from being asked for twice.
    board.roundTrip = 200ms;
    board.LoseNone();
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(Ask('@').ok);
    board.roundTrip = 220ms;
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0}));

    // However fast the board, never sooner than 50 ms.
    board.roundTrip = 1ms;
    board.LoseNone();
    for (int i = 0; i < 40; ++i)
        ASSERT_TRUE(Ask('@').ok);
    board.LoseNext();
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes(), (std::vector<long>{0, 50}));
}

TEST_F(StreamEngine, OnlyAnAnswerThatRepeatsTheCommandIsTaken) {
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

TEST_F(StreamEngine, AStreamLeftSilentIsOpenedAgainWithinAFewRequests) {
    // The board answers on the streams opened after the first one only, as a board
    // that restarted behind a router that still holds the first.
    line.peer = [&](ScriptedLine& l, const TZelkBasicMsg& request) {
        if (l.opens > 1)
            l.Arrive(clock.now + 5ms, Wire(Frame(request.Command)));
    };
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    EXPECT_EQ(Ask('@').error, kErrTimeout);
    EXPECT_TRUE(line.IsOpen()); // one lost answer is no dead stream
    EXPECT_EQ(Ask('@').error, kErrTimeout);
    EXPECT_FALSE(line.IsOpen());
    // The next request opens a new stream within its own time and is answered.
    const Outcome outcome = Ask('@');
    EXPECT_TRUE(outcome.ok);
    EXPECT_EQ(line.opens, 2);
    EXPECT_EQ(Since(clock.now), 5);
}

// The progress a caller reads while it waits: each pause before another attempt with
// the attempt to come and why the last failed; attempts counted anew once the link
// was up.
TEST_F(StreamEngine, TellsEachRetryAndCountsTheAttemptsSinceTheLinkWasUp) {
    LinkProgress progress;
    line.ReportTo(&progress);
    std::vector<TOciProgress> atPauses;
    clock.paused = [&] { atPauses.push_back(progress.Read()); };
    using Told = std::vector<std::tuple<int32_t, int32_t, int32_t>>;
    // What was told at the pauses since the last look.
    const auto told = [&] {
        Told seen;
        for (const TOciProgress& p : std::exchange(atPauses, {})) {
            seen.emplace_back(p.Stage, p.Attempt, p.Previous);
            EXPECT_LE(p.WaitMs, 200u);
        }
        return seen;
    };
    line.openResults = {OpenResult::Refused, OpenResult::Refused, OpenResult::Opened};
    ASSERT_TRUE(engine.OpenUntil(clock.now + 2s, true));
    EXPECT_EQ(told(), (Told{{OCI_PROGRESS_RETRY_WAIT, 2, OCI_FAIL_REFUSED},
                            {OCI_PROGRESS_RETRY_WAIT, 3, OCI_FAIL_REFUSED}}));
    TOciProgress up = progress.Read();
    EXPECT_EQ(std::make_tuple(up.Stage, up.Attempt, up.Previous),
              std::make_tuple(OCI_PROGRESS_LINK_UP, 3, OCI_FAIL_REFUSED));
    EXPECT_STREQ(up.Detail, "scripted");

    // The link lost: the request that opens it again counts from the first attempt.
    line.peer = [&](ScriptedLine& l, const TZelkBasicMsg& request) {
        l.Arrive(clock.now + 5ms, Wire(Frame(request.Command)));
    };
    line.Abandon();
    line.openResults = {OpenResult::Refused, OpenResult::Opened};
    EXPECT_TRUE(Ask('@').ok);
    EXPECT_EQ(told(), (Told{{OCI_PROGRESS_RETRY_WAIT, 2, OCI_FAIL_REFUSED}}));
    up = progress.Read();
    EXPECT_EQ(std::make_tuple(up.Stage, up.Attempt, up.Previous),
              std::make_tuple(OCI_PROGRESS_LINK_UP, 2, OCI_FAIL_REFUSED));

    // A wait that gives up leaves nothing under way, with the reason.
    line.Abandon();
    line.openResults = {OpenResult::Hopeless};
    EXPECT_FALSE(engine.OpenUntil(clock.now + 2s, true));
    const TOciProgress none = progress.Read();
    EXPECT_EQ(std::make_tuple(none.Stage, none.Attempt, none.Previous, std::string(none.Detail)),
              std::make_tuple(OCI_PROGRESS_NONE, 1, OCI_FAIL_OTHER, std::string()));
    EXPECT_TRUE(told().empty());
}

TEST_F(StreamEngine, AStreamThatCarriesBytesIsNotSilent) {
    // Every answer carries another command: the peer is there, only not answering.
    line.peer = [&](ScriptedLine& l, const TZelkBasicMsg&) {
        l.Arrive(clock.now + 5ms, Wire(Frame('S')));
    };
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Ask('@').error, kErrTimeout);
    EXPECT_TRUE(line.IsOpen());
    EXPECT_EQ(line.opens, 1);
}

TEST_F(Engine, AnswersComeFromTheBoardAlone) {
    pylox::test::TempDir dir;
    const auto file = dir.path() / "log.txt";
    log.Open(file.string(), kLogRequests);
    const auto station = [&](ScriptedLine& l, const TZelkBasicMsg& request) {
        // Another station answers at once, the board 40 ms later.
        l.Arrive(clock.now + 1ms, Wire(Frame(request.Command, 0xEE)), "192.0.2.9:3001");
        l.Arrive(clock.now + 40ms, Wire(Frame(request.Command, 1)), "192.0.2.7:3001");
    };
    line.peer = station;
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));

    // Sent to the board's own address: from there alone.
    line.boardAddress = "192.0.2.7:3001";
    for (uint8_t command : {'#', '@', '@'}) {
        const Outcome outcome = Ask(command);
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.frame.Data[0], 1);
        EXPECT_EQ(Since(clock.now), 40);
    }
    log.Open("", 0);
    EXPECT_NE(pylox::test::ReadFile(file).find(
                  "datagram from 192.0.2.9:3001 dropped: the board answers from 192.0.2.7:3001"),
              std::string::npos);
}

TEST_F(Engine, OverABroadcastTheBoardThatAnsweredTheLoginIsTheOneHeard) {
    // Requests to a broadcast address: before the login any board may answer.
    Board board;
    board.address = "192.0.2.7:3001";
    line.peer = board.Peer(clock);
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    ASSERT_TRUE(Ask('#').ok);
    // Then another station, faster, is heard no more.
    line.peer = [&](ScriptedLine& l, const TZelkBasicMsg& request) {
        l.Arrive(clock.now + 1ms, Wire(Frame(request.Command, 0xEE)), "192.0.2.9:3001");
        board.Peer(clock)(l, request);
    };
    for (int i = 0; i < 3; ++i) {
        const Outcome outcome = Ask('@');
        ASSERT_TRUE(outcome.ok);
        EXPECT_NE(outcome.frame.Data[0], 0xEE);
    }
}

// A board whose answer comes after the round trip and a copy of an old answer that
// comes `copy` after each request (none when nullopt), unless the answer is lost.
ScriptedLine::Peer WithCopies(Board& board, TestClock& clock, std::optional<Clock::duration> copy,
                              bool answerLost = false) {
    return [&board, &clock, copy, answerLost](ScriptedLine& l, const TZelkBasicMsg& request) {
        if (copy)
            l.Arrive(clock.now + *copy, Wire(Frame('@', 0xEE)));
        if (answerLost)
            ++board.heard;
        else
            board.Peer(clock)(l, request);
    };
}

TEST_F(Engine, ALateCopyIsTakenOnlyWhereTheFrameCannotTellItApart) {
    Board board;
    line.peer = board.Peer(clock);
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    // The fastest round trip: 40 ms; steady, so a resend would come after 50 ms.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(Ask('@').ok);

    // More copies of an old answer than a drain throws away, queued before the request.
    for (int i = 0; i < 100; ++i)
        line.Arrive(clock.now - 1ms, Wire(Frame('@', 0xEE)));
    Outcome outcome = Ask('@');
    EXPECT_EQ(outcome.frame.Data[0], board.heard);

    const struct {
        const char* name;
        Clock::duration copy;
        Clock::duration roundTrip;
        bool answerLost;
        bool copyTaken;
        long answeredAfterMs;
    } cases[] = {
        // Sooner than half the fastest round trip: no answer to this request.
        {"10 ms after", 10ms, 40ms, false, false, 40},
        // Sooner than the fastest: held, and the board's answer behind it taken.
        {"25 ms after", 25ms, 40ms, false, false, 40},
        // ...but taken when nothing follows by the time the board's answer is due:
        // the usual round trip and four times its variation (41 ms on this steady
        // line), not one and a half round trips.
        {"25 ms after, the answer lost", 25ms, 40ms, true, true, 41},
        // Later than the fastest round trip and before the answer: the frame has
        // nothing that tells the copy apart.
        {"45 ms after, the answer at 50", 45ms, 50ms, false, true, 45},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        board.roundTrip = c.roundTrip;
        line.peer = WithCopies(board, clock, c.copy, c.answerLost);
        outcome = Ask('@');
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.frame.Data[0], c.copyTaken ? 0xEE : board.heard);
        EXPECT_EQ(Since(clock.now), c.answeredAfterMs);
        // An answer held is an answer: no resend that would only bring another copy.
        EXPECT_EQ(SendTimes().size(), 1u);
        // The board's own again, so that the fastest round trip stays 40 ms.
        board.roundTrip = 40ms;
        line.peer = board.Peer(clock);
        ASSERT_TRUE(Ask('@').ok);
    }
}

TEST_F(Engine, APathThatGrewShorterIsLearnt) {
    Board board;
    line.peer = board.Peer(clock);
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(Ask('@').ok);
    // 30 ms instead of 40: two answers in a row are held for a later one that does
    // not come, then the faster round trip is believed.
    board.roundTrip = 30ms;
    for (long expected : {60, 60, 30, 30}) {
        ASSERT_TRUE(Ask('@').ok);
        EXPECT_EQ(Since(clock.now), expected);
    }
    // 10 ms: too fast to be an answer at all. The request is sent again and the
    // resend's answer taken; the second time in a row, the path is believed shorter.
    board.roundTrip = 10ms;
    Outcome outcome;
    for (int i = 0; i < 2; ++i) {
        outcome = Ask('@');
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(outcome.frame.Data[0], board.heard);
        EXPECT_EQ(SendTimes().size(), 2u);
    }
    for (int i = 0; i < 3; ++i) {
        outcome = Ask('@');
        ASSERT_TRUE(outcome.ok);
        EXPECT_EQ(Since(clock.now), 10);
        EXPECT_EQ(SendTimes().size(), 1u);
    }
}

TEST_F(Engine, OneOddRequestDoesNotLowerTheFastestRoundTrip) {
    Board board;
    line.peer = board.Peer(clock);
    ASSERT_TRUE(engine.OpenUntil(clock.now + 1s, true));
    ASSERT_TRUE(Ask('@').ok); // 40 ms
    // A copy 25 ms after a request whose answer is lost is taken...
    line.peer = WithCopies(board, clock, 25ms, true);
    ASSERT_EQ(Ask('@').frame.Data[0], 0xEE);
    // ...but does not make a copy 15 ms after the next request pass for an answer:
    // the fastest round trip is still 40 ms, not 25.
    line.peer = WithCopies(board, clock, 15ms);
    EXPECT_EQ(Ask('@').frame.Data[0], board.heard);

    // An early copy, then the board's answer late for once (after the resend): no
    // proof of a shorter path either.
    board.roundTrip = 200ms;
    line.peer = WithCopies(board, clock, 8ms);
    ASSERT_TRUE(Ask('@').ok);
    EXPECT_EQ(SendTimes().size(), 2u);
    board.roundTrip = 40ms;
    line.peer = WithCopies(board, clock, 8ms);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Ask('@').frame.Data[0], board.heard);
}

} // namespace
