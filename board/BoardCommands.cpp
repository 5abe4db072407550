// The board's control commands: one table entry each. A handler gets the words after
// the command's name and answers nullopt for a malformed command, which the table
// answers with the entry's usage.
#include "BoardServer.h"

#include <algorithm>
#include <cstdio>

namespace {

using Ms = std::chrono::milliseconds;
using Reply = std::optional<std::string>;

// The answer each setting command gives once its change is applied.
const Reply kOk = "ok";

// "on" or "off"; nullopt for anything else.
std::optional<bool> OnOff(const ControlArgs& args) {
    // Exactly one word is required, so an empty argument list or "on off" is malformed rather than
    // taking the first word.
    if (args.size() != 1 || (args[0] != "on" && args[0] != "off"))
        return std::nullopt;
    return args[0] == "on";
}

// An optional COUNT, 1 when left out.
bool Count(const ControlArgs& args, std::size_t at, unsigned& count) {
    // x starts at 1 so that a COUNT left out at position at yields 1 without any parse.
    long x = 1;
    // More than one word from at onward is malformed, and a single word must parse as 0 to
    // 1000000, so COUNT 0 is accepted and clears the counter. On failure count keeps its old
    // value.
    if (args.size() > at + 1 || (args.size() == at + 1 && !ParseNumber(args[at], 0, 1000000, x)))
        return false;
    // The range check keeps every accepted x within unsigned.
    count = static_cast<unsigned>(x);
    return true;
}

} // namespace

// Builds the table group by group in this order, with help appended last.
std::vector<ControlCommand> BoardServer::Commands() {
    std::vector<ControlCommand> table;
    AddBoardCommands(table);
    AddLineCommands(table);
    AddPeerCommands(table);
    AddGeneralCommands(table);
    // The init-capture binds the name table to the member control_, hiding the local vector, so
    // help lists whatever control_'s Help returns at the moment the command runs.
    table.push_back({"help", "help", [&table = control_](const ControlArgs&) -> Reply {
                         return "ok commands: " + table.Help();
                     }});
    return table;
}

// Entries that set what the board answers and which request faults it injects. Each handler
// captures this, so the table is usable only while the server lives.
void BoardServer::AddBoardCommands(std::vector<ControlCommand>& table) {
    table.push_back({"status", "status BYTE VALUE (byte 0-70, value 0-255)",
                     [this](const ControlArgs& args) -> Reply {
                         // byte is bounded by kStatusSize - 1, so the index stays inside the
                         // status bytes. The value goes straight into the live status that the
                         // status request returns.
                         long byte = 0, value = 0;
                         if (args.size() != 2 || !ParseNumber(args[0], 0, kStatusSize - 1, byte) ||
                             !ParseNumber(args[1], 0, 255, value))
                             return std::nullopt;
                         core_.Status().Bytes()[byte] = static_cast<uint8_t>(value);
                         return kOk;
                     }});
    table.push_back({"status-hex", "status-hex HEX (142 hexadecimal digits)",
                     [this](const ControlArgs& args) -> Reply {
                         // FromHex demands exactly twice kStatusSize digits and writes only when
                         // every pair parses, so a bad string leaves the status as it was.
                         if (args.size() != 1 ||
                             !FromHex(args[0], core_.Status().Bytes(), kStatusSize))
                             return std::nullopt;
                         return kOk;
                     }});
    table.push_back({"firmware", "firmware A.B.C.D", [this](const ControlArgs& args) -> Reply {
                         uint32_t version = 0;
                         // The word stored here is what the version request sends back, low byte
                         // first.
                         if (args.size() != 1 || !ParseDottedVersion(args[0], version))
                             return std::nullopt;
                         core_.SetFirmware(version);
                         return kOk;
                     }});
    table.push_back(
        {"n-answer", "n-answer VALUE (0-255)", [this](const ControlArgs& args) -> Reply {
             long value = 0;
             if (args.size() != 1 || !ParseNumber(args[0], 0, 255, value))
                 return std::nullopt;
             // Sets the single byte returned to the 'N' query.
             core_.SetNAnswer(static_cast<uint8_t>(value));
             return kOk;
         }});
    table.push_back({"demo", "demo on|off", [this](const ControlArgs& args) -> Reply {
                         const auto on = OnOff(args);
                         if (!on)
                             return std::nullopt;
                         options_.demo = *on;
                         // Resetting nextDemo_ to now makes a demo step due at once instead of at
                         // a time planned earlier; this happens for off as well as on.
                         nextDemo_ = Clock::now();
                         return kOk;
                     }});
    table.push_back(
        {"refuse-login", "refuse-login on|off", [this](const ControlArgs& args) -> Reply {
             const auto on = OnOff(args);
             if (!on)
                 return std::nullopt;
             core_.SetRefuseLogin(*on);
             return kOk;
         }});
    table.push_back(
        {"store", "store keep|refuse|forget", [this](const ControlArgs& args) -> Reply {
             using Mode = BoardCore::StoreMode;
             // Only a single word found in this list selects a mode; a wrong word count or an
             // unknown word falls through the loop to nullopt.
             static const std::pair<const char*, Mode> kModes[] = {
                 {"keep", Mode::Keep}, {"refuse", Mode::Refuse}, {"forget", Mode::Forget}};
             for (const auto& [word, mode] : kModes)
                 if (args.size() == 1 && args[0] == word) {
                     core_.SetStoreMode(mode);
                     return kOk;
                 }
             return std::nullopt;
         }});
    // One entry per fault counter. Each handler holds a pointer to its own member of faults_, so
    // that member must keep its address while the table exists; clear assigns faults_ in place.
    // name is a string literal, hence the std::string for the usage.
    for (auto [name, counter] :
         {std::pair{"drop", &faults_.drop}, std::pair{"wrong-length", &faults_.wrongLength},
          std::pair{"wrong-command", &faults_.wrongCommand},
          std::pair{"garbage", &faults_.garbage}})
        table.push_back(
            {name, std::string(name) + " [COUNT]", [counter](const ControlArgs& args) -> Reply {
                 // COUNT defaults to 1, and 0 turns the fault off by zeroing its counter.
                 return Count(args, 0, *counter) ? kOk : std::nullopt;
             }});
    table.push_back({"delay", "delay MS [COUNT]", [this](const ControlArgs& args) -> Reply {
                         long ms = 0;
                         unsigned count = 1;
                         // args.empty() rules out a missing MS, and Count allows one optional
                         // COUNT after it, so "delay 10 2 3" is malformed.
                         if (args.empty() || !ParseNumber(args[0], 0, 3600000, ms) ||
                             !Count(args, 1, count))
                             return std::nullopt;
                         // Both fields change together, and only after MS and COUNT have both
                         // parsed.
                         faults_.delayBy = Ms(ms);
                         faults_.delay = count;
                         return kOk;
                     }});
    table.push_back({"silent", "silent SECONDS", [this](const ControlArgs& args) -> Reply {
                         long seconds = 0;
                         if (args.size() != 1 || !ParseNumber(args[0], 0, 86400, seconds))
                             return std::nullopt;
                         // The end of the silence is an absolute time, so this overwrites any end
                         // already set; 0 seconds puts it at the present moment.
                         silentUntil_ = Clock::now() + std::chrono::seconds(seconds);
                         return kOk;
                     }});
    table.push_back({"twice", "twice MS|off", [this](const ControlArgs& args) -> Reply {
                         long ms = 0;
                         // The word off is tested before any parse, so it is never rejected as a
                         // bad number; any other word must be 0 to 60000.
                         if (args.size() != 1 ||
                             (args[0] != "off" && !ParseNumber(args[0], 0, 60000, ms)))
                             return std::nullopt;
                         // An empty optional turns the fault off; a duration, 0 ms included, is
                         // stored as given.
                         faults_.twice = args[0] == "off" ? std::nullopt : std::optional(Ms(ms));
                         return kOk;
                     }});
}

// Entries that shape the serial line (status pulses, pacing, noise), the modem and the network
// impairment.
void BoardServer::AddLineCommands(std::vector<ControlCommand>& table) {
    table.push_back({"pulse", "pulse BYTE VALUE MS [COUNT GAP] (byte 0-70, value 0-255)",
                     [this](const ControlArgs& args) -> Reply {
                         // count and gap default to 1 and 0 for the three-word form. In the
                         // five-word form both must be at least 1, so a repeated pulse always has
                         // a gap between repeats.
                         long byte = 0, value = 0, ms = 0, count = 1, gap = 0;
                         if ((args.size() != 3 && args.size() != 5) ||
                             !ParseNumber(args[0], 0, kStatusSize - 1, byte) ||
                             !ParseNumber(args[1], 0, 255, value) ||
                             !ParseNumber(args[2], 1, 3600000, ms) ||
                             (args.size() == 5 && (!ParseNumber(args[3], 1, 1000000, count) ||
                                                   !ParseNumber(args[4], 1, 3600000, gap))))
                             return std::nullopt;
                         // The pulse runner gets the live status bytes to change and the current
                         // time as its start.
                         pulses_.Start(static_cast<std::size_t>(byte), static_cast<uint8_t>(value),
                                       Ms(ms), static_cast<unsigned>(count), Ms(gap),
                                       core_.Status().Bytes(), Clock::now());
                         return kOk;
                     }});
    table.push_back({"baud", "baud RATE (50-4000000, 0 for no pacing)",
                     [this](const ControlArgs& args) -> Reply {
                         long rate = 0;
                         // Rates 1 to 49 are rejected while 0 stays allowed, so the accepted set
                         // is 0 plus 50 to 4000000.
                         if (args.size() != 1 || !ParseNumber(args[0], 0, 4000000, rate) ||
                             (rate > 0 && rate < 50))
                             return std::nullopt;
                         baud_ = static_cast<unsigned>(rate);
                         // ApplyLineSpeeds follows every change to baud_ or to noise_.trickle in
                         // this file, and also runs on clear.
                         ApplyLineSpeeds();
                         return kOk;
                     }});
    table.push_back({"trickle", "trickle MS (0 for off)", [this](const ControlArgs& args) -> Reply {
                         long ms = 0;
                         if (args.size() != 1 || !ParseNumber(args[0], 0, 60000, ms))
                             return std::nullopt;
                         noise_.trickle = Ms(ms);
                         ApplyLineSpeeds();
                         return kOk;
                     }});
    table.push_back({"flood", "flood garbage|marks|off", [this](const ControlArgs& args) -> Reply {
                         // With the wrong word count what is empty and maps to Off, which the next
                         // check rejects.
                         const std::string what = args.size() == 1 ? args[0] : "";
                         const auto kind = what == "garbage" ? LineNoise::Flood::Garbage
                                           : what == "marks" ? LineNoise::Flood::Marks
                                                             : LineNoise::Flood::Off;
                         // Only the literal off may end as Off: "flood marks" gives Marks and is
                         // accepted, while "flood loud" also gives Off but is not "off", so it is
                         // malformed.
                         if (args.size() != 1 || (kind == LineNoise::Flood::Off && what != "off"))
                             return std::nullopt;
                         noise_.SetFlood(kind, Clock::now());
                         return kOk;
                     }});
    table.push_back(
        {"modem",
         "modem dial MS, modem guard MS, modem split PIECES GAP, modem busy [N [RESULT]], "
         "modem lose [N], "
         "modem echo on|off, modem results verbose|numeric",
         [this](const ControlArgs& args) -> Reply {
             // An empty list gives an empty what that matches no branch and ends as nullopt with
             // the full usage. A known subcommand with bad words answers its own usage through
             // ControlTable::Malformed instead.
             const std::string what = args.empty() ? "" : args[0];
             long x = 0, y = 0;
             if (what == "dial" || what == "guard") {
                 // Dial accepts up to 600000 ms, guard only up to 5100 ms.
                 if (args.size() != 2 ||
                     !ParseNumber(args[1], 0, what == "dial" ? 600000 : 5100, x))
                     return ControlTable::Malformed("modem " + what + " MS");
                 (what == "dial" ? modem_.settings.dial : modem_.settings.guard) = Ms(x);
                 return kOk;
             }
             if (what == "split") {
                 if (args.size() != 3 || !ParseNumber(args[1], 1, 64, x) ||
                     !ParseNumber(args[2], 0, 10000, y))
                     return ControlTable::Malformed("modem split PIECES GAP_MS (pieces 1-64)");
                 // Both values are stored only after pieces 1-64 and the gap 0-10000 ms have both
                 // parsed.
                 modem_.settings.pieces = static_cast<unsigned>(x);
                 modem_.settings.pieceGap = Ms(y);
                 return kOk;
             }
             if (what == "lose") {
                 // Count writes straight into modem_.lose, and only on success; "modem lose" alone
                 // sets 1.
                 if (!Count(args, 1, modem_.lose))
                     return ControlTable::Malformed("modem lose [COUNT]");
                 return kOk;
             }
             if (what == "busy") {
                 // The refusal the busy dials end with comes after the count.
                 const ControlArgs counted(args.begin(),
                                           args.begin() + std::min<std::size_t>(args.size(), 2));
                 // Only the first two words reach Count, so a third word is read as the result
                 // name, busy when left out; a fourth word is malformed, as is a result word
                 // SetBusyResult rejects.
                 if (args.size() > 3 || !Count(counted, 1, modem_.busy) ||
                     !modem_.SetBusyResult(args.size() == 3 ? args[2] : "busy"))
                     return ControlTable::Malformed(
                         "modem busy [COUNT [busy|no-carrier|no-dialtone|no-answer]]");
                 return kOk;
             }
             // echo and results need exactly two words; otherwise value is empty, neither test
             // below passes, and the command falls to nullopt.
             const std::string value = args.size() == 2 ? args[1] : "";
             if (what == "echo" && (value == "on" || value == "off")) {
                 modem_.SetEcho(value == "on");
                 return kOk;
             }
             if (what == "results" && (value == "verbose" || value == "numeric")) {
                 modem_.SetNumeric(value == "numeric");
                 return kOk;
             }
             return std::nullopt;
         }});
    table.push_back(
        {"net", "net delay|jitter|copy-delay MS, net loss|duplicate|reorder PERCENT, net seed N",
         [this](const ControlArgs& args) -> Reply {
             const std::string what = args.empty() ? "" : args[0];
             // net refers to the live impairment settings, so each branch changes them in place.
             auto& net = network_.impairment;
             if (what == "delay" || what == "jitter" || what == "copy-delay") {
                 long ms = 0;
                 // All three durations share the range 0 to 60000 ms.
                 if (args.size() != 2 || !ParseNumber(args[1], 0, 60000, ms))
                     return ControlTable::Malformed("net " + what + " MS");
                 (what == "delay"    ? net.delay
                  : what == "jitter" ? net.jitter
                                     : net.copyDelay) = Ms(ms);
                 return kOk;
             }
             if (what == "loss" || what == "duplicate" || what == "reorder") {
                 double share = 0;
                 // The share is stored exactly as ParsePercent returns it, in whichever of the
                 // three fields the word names.
                 if (args.size() != 2 || !ParsePercent(args[1], share))
                     return ControlTable::Malformed("net " + what + " PERCENT (0-100)");
                 (what == "loss"        ? net.loss
                  : what == "duplicate" ? net.duplicate
                                        : net.reorder) = share;
                 return kOk;
             }
             if (what == "seed") {
                 long seed = 0;
                 // The upper bound is the largest uint32_t, so the cast below keeps every accepted
                 // value.
                 if (args.size() != 2 || !ParseNumber(args[1], 0, 0xFFFFFFFFL, seed))
                     return ControlTable::Malformed("net seed N");
                 net.Seed(static_cast<uint32_t>(seed));
                 return kOk;
             }
             return std::nullopt;
         }});
}

// Entries that orphan client streams and open the blackhole and station hosts.
void BoardServer::AddPeerCommands(std::vector<ControlCommand>& table) {
    table.push_back(
        {"orphan", "orphan, orphan after MS|off", [this](const ControlArgs& args) -> Reply {
             long ms = 0;
             if (args.empty()) {
                 // With no words every stream link is orphaned at once and other kinds are left
                 // alone; the cast relies on Kind() reporting Stream only for a StreamLink.
                 for (auto& link : links_)
                     if (link->Kind() == LinkKind::Stream)
                         static_cast<StreamLink&>(*link).Orphan();
                 return kOk;
             }
             // Otherwise only "after off" or "after" with 0 to 86400000 ms is accepted; off clears
             // the automatic delay.
             if (args.size() != 2 || args[0] != "after" ||
                 (args[1] != "off" && !ParseNumber(args[1], 0, 86400000, ms)))
                 return std::nullopt;
             orphanAfter_ = args[1] == "off" ? std::nullopt : std::optional(Ms(ms));
             return kOk;
         }});
    // Hosts at other addresses, at the board's own TCP or UDP port.
    for (const bool tcp : {true, false}) {
        // true gives the blackhole over TCP, false the station over UDP; tcp and name are captured
        // by value because the loop variables end with each pass.
        const std::string name = tcp ? "blackhole" : "station";
        table.push_back(
            {name, name + " ADDRESS|off", [this, tcp, name](const ControlArgs& args) -> Reply {
                 if (args.size() != 1)
                     return std::nullopt;
                 if (args[0] == "off") {
                     // off closes only the host this entry owns.
                     tcp ? blackhole_.Close() : station_.Close();
                     return kOk;
                 }
                 const int listener = tcp ? listeners_.Tcp() : listeners_.Udp();
                 // A negative descriptor means that protocol has no listener, so there is no port
                 // to copy; the reply is an error text, not the usage.
                 if (listener < 0)
                     return "error " + name + " needs the board's " + (tcp ? "--tcp" : "--udp") +
                            " port";
                 // The host is opened at the same port number the board is bound to, and Open
                 // reports a failure through why.
                 const int port = Listeners::BoundPort(listener);
                 std::string why;
                 if (!(tcp ? blackhole_.Open(args[0], port, why)
                           : station_.Open(args[0], port, why)))
                     return "error " + name + " " + why;
                 return kOk;
             }});
    }
}

void BoardServer::AddGeneralCommands(std::vector<ControlCommand>& table) {
    table.push_back({"clear", "clear", [this](const ControlArgs& args) -> Reply {
                         if (!args.empty())
                             return std::nullopt;
                         // Resets faults, silence, login refusal, store mode, the network
                         // impairment apart from its seed, the orphan delay, flood, trickle and
                         // pulses; status bytes, firmware, n-answer, demo, baud, modem settings
                         // and the two hosts stay as they are.
                         faults_ = BoardFaults{};
                         silentUntil_ = {};
                         core_.SetRefuseLogin(false);
                         core_.SetStoreMode(BoardCore::StoreMode::Keep);
                         auto& net = network_.impairment;
                         net.delay = net.jitter = net.reorderBy = {};
                         net.loss = net.duplicate = net.reorder = 0;
                         net.copyDelay = {};
                         orphanAfter_.reset();
                         noise_.SetFlood(LineNoise::Flood::Off, Clock::now());
                         noise_.trickle = {};
                         // Pulses are stopped against the live status bytes, and ApplyLineSpeeds
                         // then runs because the trickle is back to zero.
                         pulses_.Stop(core_.Status().Bytes());
                         ApplyLineSpeeds();
                         return kOk;
                     }});
    table.push_back({"close", "close", [this](const ControlArgs& args) -> Reply {
                         if (!args.empty())
                             return std::nullopt;
                         // close leaves every setting untouched and only calls HangUp.
                         HangUp();
                         return kOk;
                     }});
    table.push_back(
        {"get", "get config|staged|status|firmware|faults|modem|net|line|streams|station",
         [this](const ControlArgs& args) -> Reply {
             // A wrong word count gives an empty what, which matches nothing and yields the usage.
             const std::string what = args.size() == 1 ? args[0] : "";
             if (what == "config")
                 return "config " + ToHex(core_.Config().Bytes(), kConfigSize);
             if (what == "staged")
                 return core_.Staged() ? "staged " + ToHex(core_.Staged()->Bytes(), kConfigSize)
                                       : "staged none";
             if (what == "status")
                 return "status " + ToHex(core_.Status().Bytes(), kStatusSize);
             if (what == "firmware")
                 return "firmware " + FormatVersion(core_.Firmware());
             if (what == "faults")
                 return "faults " + faults_.Describe();
             if (what == "modem")
                 return "modem " + modem_.Describe();
             if (what == "net")
                 return "net " + network_.impairment.Describe();
             if (what == "line")
                 return "line baud=" + std::to_string(baud_) + " " + noise_.Describe() +
                        " pulses=" + std::to_string(pulses_.Running());
             if (what == "streams") {
                 // Counts the stream links among all links and adds up Orphaned for each one.
                 int open = 0, orphaned = 0;
                 for (auto& link : links_)
                     if (link->Kind() == LinkKind::Stream) {
                         ++open;
                         orphaned += Orphaned(static_cast<StreamLink&>(*link));
                     }
                 return "streams open=" + std::to_string(open) +
                        " orphaned=" + std::to_string(orphaned) + " orphan-after=" +
                        (orphanAfter_ ? std::to_string(orphanAfter_->count()) + "ms"
                                      : std::string("off")) +
                        " blackhole=" + blackhole_.Describe();
             }
             if (what == "station")
                 return station_.Describe();
             return std::nullopt;
         }});
    table.push_back({"stats", "stats", [this](const ControlArgs& args) -> Reply {
                         if (!args.empty())
                             return std::nullopt;
                         std::string reply = "stats";
                         // Counts is a std::map, so items come in command byte order; a byte 0x4c
                         // seen 3 times adds " 4c=3". Twenty-four bytes hold the longest item: a
                         // space, two digits, '=', a ten-digit count and the terminator.
                         for (const auto& [command, n] : core_.Counts()) {
                             char item[24];
                             std::snprintf(item, sizeof(item), " %02x=%u", command, n);
                             reply += item;
                         }
                         return reply;
                     }});
    table.push_back({"timing", "timing", [this](const ControlArgs& args) -> Reply {
                         if (!args.empty())
                             return std::nullopt;
                         return timing_.Take();
                     }});
    table.push_back({"quit", "quit", [this](const ControlArgs& args) -> Reply {
                         if (!args.empty())
                             return std::nullopt;
                         // Only raises quit_; nothing in this handler stops the server itself.
                         quit_ = true;
                         return kOk;
                     }});
}
