#include "link/Tpylox.h"
#include "ScriptedLink.h"
#include "TestEnvironment.h"
#include "link/Tzelklog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using pylox::test::WaitUntil;

// A tamper that gives the answers to one command another length.
std::function<void(TZelkBasicMsg&)> Lengthen(uint8_t command, uint8_t length) {
    return [command, length](TZelkBasicMsg& answer) {
        if (answer.Command == command)
            answer.Length = length;
    };
}

class Connection : public testing::Test {
protected:
    std::unique_ptr<TPylox> Start(const std::string& password = "480917") {
        TConnParams params{};
        params.Kind = 3;
        auto pylox = std::make_unique<TPylox>(params, password);
        pylox->Resume();
        return pylox;
    }
    // The commands of the requests up to and including the first status.
    std::vector<char> StartFrames() {
        std::vector<char> frames;
        for (char c : link.Commands()) {
            frames.push_back(c);
            if (c == '@')
                break;
        }
        return frames;
    }
    ScriptedLink link;
};

TEST_F(Connection, NewerFirmwareStartsWithTheNQuery) {
    link.config.Inputs[1] = {stGuasto, 6, 0x80};
    link.SetStatusByte(12, 0x07);
    auto pylox = Start("480917");
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    EXPECT_EQ(StartFrames(), (std::vector<char>{'#', 0x22, 'N', 'S', '@'}));
    EXPECT_EQ(pylox->GetFirmwareVersion(), 0x01000108u);
    EXPECT_TRUE(pylox->IsLinkOk());
    EXPECT_FALSE(pylox->HasFailed());
    {
        TZelkLock lock(pylox->StateLock);
        EXPECT_EQ(pylox->ConfigCopy, link.config);
        EXPECT_TRUE(pylox->StatusCopy.BalancedAlarm(1));
    }
    // The polls go on, back to back.
    const auto polls = link.Commands().size();
    ASSERT_TRUE(WaitUntil([&] { return link.Commands().size() >= polls + 5; }));

    const auto requests = link.Requests();
    EXPECT_EQ(requests[0].Length, 7);
    EXPECT_EQ(std::memcmp(requests[0].Data, "480917", 7), 0);
    for (const auto& r : requests) {
        EXPECT_EQ(r.ControlA, 0);
        EXPECT_EQ(r.ControlB, 0);
    }
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].Length, 0);

    const auto calls = link.Calls();
    ASSERT_GE(calls.size(), 5u);
    EXPECT_EQ(
        std::vector<std::string>(calls.begin(), calls.begin() + 5),
        (std::vector<std::string>{"create", "valid", "rx empty", "error empty", "wait 60000"}));
}

TEST_F(Connection, OlderFirmwareSkipsTheNQuery) {
    link.firmware = 0x01000107;
    link.nAnswer = 13; // never asked
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    EXPECT_EQ(StartFrames(), (std::vector<char>{'#', 0x22, 'S', '@'}));
    EXPECT_EQ(pylox->NAnswer, 14u);
}

TEST(ConnectionStart, EachFailureBeforeTheFirstStatusEndsInFailed) {
    // The scripted library has no ociLastFailure: its own failures are of no known
    // reason; a refused login and an answer not taken are the tool's own.
    constexpr TLinkFailure kUnknown = TLinkFailure::Unknown, kAnswer = TLinkFailure::BoardAnswer;
    struct Case {
        const char* what;
        std::function<void(ScriptedLink&)> arrange;
        TLinkFailure failure;
    } cases[] = {
        {"create refused", [](ScriptedLink& l) { l.createOk = false; }, kUnknown},
        {"not valid", [](ScriptedLink& l) { l.validOk = false; }, kUnknown},
        {"no connection", [](ScriptedLink& l) { l.waitOk = false; }, kUnknown},
        {"login refused", [](ScriptedLink& l) { l.acceptLogin = false; }, TLinkFailure::Password},
        {"N answer 13", [](ScriptedLink& l) { l.nAnswer = 13; }, TLinkFailure::WrongBoard},
        {"first status fails", [](ScriptedLink& l) { l.failStatus = true; }, kUnknown},
        {"login answer of two bytes", [](ScriptedLink& l) { l.SetTamper(Lengthen('#', 2)); },
         kAnswer},
        {"version answer of three bytes", [](ScriptedLink& l) { l.SetTamper(Lengthen(0x22, 3)); },
         kAnswer},
        {"version answer with another command",
         [](ScriptedLink& l) {
             l.SetTamper([](TZelkBasicMsg& a) {
                 if (a.Command == 0x22)
                     a.Command = 'V';
             });
         },
         kAnswer},
        {"N answer of two bytes", [](ScriptedLink& l) { l.SetTamper(Lengthen('N', 2)); }, kAnswer},
        {"configuration answer of 72 bytes",
         [](ScriptedLink& l) { l.SetTamper(Lengthen('S', 72)); }, kAnswer},
        {"first status of 70 bytes", [](ScriptedLink& l) { l.SetTamper(Lengthen('@', 70)); },
         kAnswer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLink link;
        c.arrange(link);
        auto pylox = std::make_unique<TPylox>(TConnParams{}, "480917");
        pylox->Resume();
        ASSERT_TRUE(WaitUntil([&] { return pylox->HasFailed(); }));
        EXPECT_FALSE(pylox->IsLinkUp());
        EXPECT_EQ(pylox->GetFailure(), c.failure);
        // The thread ends by itself after Failed, without polling.
        pylox->WaitFor();
        const auto commands = link.Commands();
        EXPECT_LE(std::count(commands.begin(), commands.end(), '@'), 1);
        pylox.reset();
        EXPECT_EQ(link.DeleteCalls(), 1);
    }
}

TEST_F(Connection, ALostPollRecoversWithoutReconnecting) {
    link.SetStatusByte(0, 0x0F);
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));

    link.failStatus = true;
    ASSERT_TRUE(WaitUntil([&] { return !pylox->IsLinkOk(); }));
    ASSERT_TRUE(WaitUntil([&] { return !pylox->IsLinkUp(); }));
    link.SetStatusByte(0, 0x03); // not seen while recovering
    std::this_thread::sleep_for(100ms);
    {
        TZelkLock lock(pylox->StateLock);
        EXPECT_EQ(pylox->StatusCopy.DigitalInputs, 0x0F);
    }
    link.failStatus = false;
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkOk(); }));
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    ASSERT_TRUE(WaitUntil([&] {
        TZelkLock lock(pylox->StateLock);
        return pylox->StatusCopy.DigitalInputs == 0x03;
    }));
    // Recovery repeats the status request only: no second login.
    const auto commands = link.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), '#'), 1);
    const auto calls = link.Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "create"), 1);
}

TEST_F(Connection, AConfigurationWriteWaitsForThePollInFlight) {
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    {
        TZelkLock lock(pylox->StateLock);
        pylox->ConfigCopy.Inputs[0] = {stAllarme, 9, 0x81};
        pylox->ConfigCopy.Tail = 0x42;
    }
    link.holdStatusMs = 300;
    std::this_thread::sleep_for(100ms); // a poll is now holding the request lock
    const auto before = std::chrono::steady_clock::now();
    TLinkFailure why = TLinkFailure::Unknown;
    EXPECT_TRUE(pylox->WriteConfig(why));
    EXPECT_GE(std::chrono::steady_clock::now() - before, 50ms);
    link.holdStatusMs = 0;

    const auto requests = link.Requests();
    const auto write = std::find_if(requests.begin(), requests.end(),
                                    [](const TZelkBasicMsg& r) { return r.Command == 'R'; });
    ASSERT_NE(write, requests.end());
    EXPECT_EQ(write->Length, 73);
    EXPECT_EQ(write->Data[28], stAllarme);
    EXPECT_EQ(write->Data[30], 0x81);
    EXPECT_EQ(write->ControlA, 0);
    EXPECT_TRUE(std::any_of(write + 1, requests.end(), [](auto& r) { return r.Command == 'U'; }));
}

TEST_F(Connection, AnErrorInsideAPollIsDiscardedAndFreesTheRequestLock) {
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    link.throwOnStatus = 3;
    ASSERT_TRUE(WaitUntil([&] { return link.throwOnStatus == 0; }));
    // The machine went on polling in the state it was in.
    const auto polls = link.Commands().size();
    ASSERT_TRUE(WaitUntil([&] { return link.Commands().size() >= polls + 3; }));
    EXPECT_TRUE(pylox->IsLinkOk());
    EXPECT_TRUE(pylox->IsLinkUp());
    // A lock left held by the failed request would keep the window out for good.
    TLinkFailure why = TLinkFailure::Unknown;
    EXPECT_TRUE(pylox->WriteConfig(why));
}

TEST_F(Connection, AWriteAnswerLongerThanTheDataBlockFailsTheWrite) {
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    link.SetTamper(Lengthen('R', 240));
    TLinkFailure why = TLinkFailure::Unknown;
    EXPECT_FALSE(pylox->WriteConfig(why));
    EXPECT_EQ(why, TLinkFailure::BoardAnswer);
    link.SetTamper(nullptr);
    EXPECT_TRUE(pylox->WriteConfig(why));
    EXPECT_TRUE(pylox->IsLinkOk());
}

TEST_F(Connection, AConfigurationWriteGivesUpAfterSixSeconds) {
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
    link.holdStatusMs = 8000;
    std::this_thread::sleep_for(200ms);
    const auto before = std::chrono::steady_clock::now();
    TLinkFailure why = TLinkFailure::Unknown;
    EXPECT_FALSE(pylox->WriteConfig(why));
    EXPECT_EQ(why, TLinkFailure::NoAnswer);
    const auto waited = std::chrono::steady_clock::now() - before;
    EXPECT_GE(waited, 5500ms);
    EXPECT_LT(waited, 7900ms);
    const auto commands = link.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), 'R'), 0);
    link.holdStatusMs = 0;
}

TEST_F(Connection, DestructionDuringWaitConnectEndsItAndDeletesTheConnection) {
    link.waitMs = 600000; // longer than the test may last: only the delete ends it
    auto pylox = Start();
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = link.Calls();
        return std::find(calls.begin(), calls.end(), "wait 60000") != calls.end();
    }));
    auto ended = std::async(std::launch::async, [&] { pylox.reset(); });
    ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the wait went on";
    const auto destroyed = std::chrono::steady_clock::now();
    EXPECT_LE(link.WaitReturned(), destroyed);
    EXPECT_NE(link.WaitReturned(), std::chrono::steady_clock::time_point{});
    EXPECT_EQ(link.DeleteCalls(), 1);
    // WaitConnect failed nothing: the thread ended before logging in.
    EXPECT_TRUE(link.Commands().size() <= 1);
}

// The events of the link in the sessions of the folder, each followed by a space.
std::string LinkEvents(const std::filesystem::path& folder) {
    std::string events;
    for (const auto& file : std::filesystem::directory_iterator(folder)) {
        std::istringstream lines(pylox::test::ReadFile(file.path()));
        for (std::string line; std::getline(lines, line);)
            if (const auto at = line.find(",link,"); at != std::string::npos) {
                // name,value: the value (a failure's reason) follows its name after "=".
                const std::string event = line.substr(at + 6);
                const auto comma = event.find(',');
                const std::string value = event.substr(comma + 1);
                events += event.substr(0, comma) + (value.empty() ? "" : "=" + value) + " ";
            }
    }
    return events;
}

TEST_F(Connection, AbortEndsAWaitOfTheLibraryAtOnceAndRecordsNoLoss) {
    // Waits that would outlast the test: for the link, and for a poll's answer.
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<bool(TPylox&)> reached;
        // The link events, in order, a failure with its reason; none: no session file.
        const char* aborted;
        const char* destroyed; // by Exit, which cancels an attempt under way
    } cases[] = {
        // A delete before the wait begins ends it as well.
        {"waiting for the link", [&] { link.waitMs = 600000; },
         [](TPylox& pylox) { return pylox.GetState() == TPylox::sWaitConnect; }, "",
         "start failed=cancelled end "},
        {"a poll under way",
         [&] {
             link.waitMs = 0;
             link.holdStatusMs = 0;
         },
         [&](TPylox& pylox) {
             if (!pylox.IsLinkUp())
                 return false;
             link.holdStatusMs = 600000;
             const auto polls = link.Commands().size();
             return WaitUntil([&] { return link.Commands().size() > polls; });
         },
         "start up end ", "start up end "},
    };
    // Ended by a signal (Abort, then the destruction) or by Exit (the destruction
    // alone): neither waits for the library.
    for (const bool abortFirst : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what + std::string(abortFirst ? ", aborted" : ", destroyed"));
            pylox::test::TempDir sessions;
            c.arrange();
            auto pylox = std::make_unique<TPylox>(TConnParams{}, "480917", sessions.path());
            pylox->Resume();
            ASSERT_TRUE(WaitUntil([&] { return c.reached(*pylox); }));
            if (abortFirst)
                pylox->Abort();
            auto ended = std::async(std::launch::async, [&] { pylox.reset(); });
            ASSERT_EQ(ended.wait_for(10s), std::future_status::ready) << "the wait went on";
            EXPECT_EQ(LinkEvents(sessions.path()), abortFirst ? c.aborted : c.destroyed);
            link.holdStatusMs = 0;
        }
    }
}

// The end is asked for while the board's answer is on its way: the answer arrives,
// but the session is over. Abort is called from the answer itself, so the order is
// the same at every run.
TEST_F(Connection, AnAnswerThatArrivesAfterTheEndWasAskedForIsNotRecorded) {
    struct Case {
        const char* what;
        // Brings the connection to the poll whose answer comes after the end.
        std::function<void(TPylox&)> arrange;
        const char* recorded;
    } cases[] = {
        {"the first status", nullptr, "start end "},
        {"a status in a recovery",
         [&](TPylox& pylox) {
             ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkUp(); }));
             link.failStatus = true;
             ASSERT_TRUE(WaitUntil([&] { return !pylox.IsLinkOk(); }));
         },
         "start up lost end "},
        {"a status while polling",
         [&](TPylox& pylox) { ASSERT_TRUE(WaitUntil([&] { return pylox.IsLinkUp(); })); },
         "start up end "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pylox::test::TempDir sessions;
        link.SetStatusByte(0, 0x00);
        link.failStatus = false;
        auto pylox = std::make_unique<TPylox>(TConnParams{}, "480917", sessions.path());
        // Armed, the next status answer asks for the end before it reaches the
        // connection thread.
        std::atomic<bool> armed{false};
        TPylox* const target = pylox.get();
        link.SetTamper([&armed, target](TZelkBasicMsg& answer) {
            if (answer.Command == '@' && armed.exchange(false))
                target->Abort();
        });
        armed = c.arrange == nullptr;
        pylox->Resume();
        if (c.arrange) {
            c.arrange(*pylox);
            armed = true;
        }
        // What that answer brings: input 1 lit.
        link.SetStatusByte(0, 0x01);
        link.failStatus = false;
        ASSERT_TRUE(WaitUntil([&] { return !armed; }));
        pylox.reset();
        link.SetTamper({});
        EXPECT_EQ(LinkEvents(sessions.path()), c.recorded);
        for (const auto& file : std::filesystem::directory_iterator(sessions.path()))
            EXPECT_EQ(pylox::test::ReadFile(file.path()).find(",signal,input1,1"),
                      std::string::npos)
                << "the answer's input was recorded";
    }
}

// The user ends the attempt: as an abort, and the attempt is recorded, cancelled.
TEST_F(Connection, CancelEndsTheWaitAndRecordsTheAttemptAsCancelled) {
    link.waitMs = 600000;
    pylox::test::TempDir sessions;
    auto pylox = std::make_unique<TPylox>(TConnParams{}, "480917", sessions.path());
    pylox->Resume();
    ASSERT_TRUE(WaitUntil([&] {
        const auto calls = link.Calls();
        return std::find(calls.begin(), calls.end(), "wait 60000") != calls.end();
    }));
    pylox->Cancel();
    ASSERT_TRUE(WaitUntil([&] { return pylox->HasFailed(); }));
    EXPECT_EQ(pylox->GetFailure(), TLinkFailure::Cancelled);
    pylox.reset();
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(sessions.path()))
        text += pylox::test::ReadFile(file.path());
    EXPECT_NE(text.find(",link,failed,cancelled\n"), std::string::npos) << text;
}

TEST_F(Connection, DestructionWithoutAStartStillDeletesTheConnection) {
    {
        TConnParams params{};
        TPylox never(params, "");
    }
    EXPECT_EQ(link.DeleteCalls(), 1);
    EXPECT_TRUE(link.Calls() == std::vector<std::string>{"delete"});
}

TEST_F(Connection, TheLinkLogFollowsTheLogLevel) {
    // The library is given one level more, but the largest level cannot grow.
    const std::pair<int32_t, const char*> cases[] = {{2, "log log.txt 3"},
                                                     {INT32_MAX, "log log.txt 2147483647"}};
    for (const auto& [level, call] : cases) {
        SCOPED_TRACE(level);
        LinkLogLevel = level;
        auto pylox = Start();
        ASSERT_TRUE(WaitUntil([&] { return pylox->IsLinkUp(); }));
        LinkLogLevel = 0;
        const auto calls = link.Calls();
        EXPECT_NE(std::find(calls.begin(), calls.end(), call), calls.end());
    }
}

} // namespace
