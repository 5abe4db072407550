// pylox-board: a Pylox board on the far side of the link, for tests and demos.
#include "BoardServer.h"

#include <Integer.h>

#include <algorithm>

#include <cstdio>
#include <getopt.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Printed only for --help; every parse error points here through Fail.
constexpr const char* kUsage =
    "Usage: pylox-board [option...]\n"
    "\n"
    "Answers like a Pylox board over TCP, UDP and a pseudo-terminal.\n"
    "\n"
    "  --tcp PORT          listen for TCP links on PORT (0: any free port)\n"
    "  --host ADDRESS      TCP listening address, IPv4 or IPv6 (default 127.0.0.1;\n"
    "                      :: for every address of both)\n"
    "  --udp PORT          answer UDP datagrams on PORT (0: any free port)\n"
    "  --udp-bind ADDRESS  UDP address (default 127.0.0.1; a loopback address also\n"
    "                      hears broadcasts to 127.255.255.255)\n"
    "  --udp-group GROUP   also hear the IPv6 multicast GROUP on the UDP port, with\n"
    "                      its interface for a link-local one (ff02::1%eth0); needs\n"
    "                      an IPv6 --udp-bind address, :: or one on that link\n"
    "  --pty               open a pseudo-terminal as the board's serial line\n"
    "  --pty-link PATH     make PATH a symbolic link to the pseudo-terminal\n"
    "  --modem             put an emulated Hayes modem in front of the pseudo-terminal\n"
    "                      (implies --pty)\n"
    "  --state FILE        keep the committed configuration in FILE\n"
    "  --firmware A.B.C.D  firmware version to report (default 1.0.1.8)\n"
    "  --n-answer N        answer to the 'N' query (default 14)\n"
    "  --demo              run the demo scenario: every lamp changes over time\n"
    "  --baud RATE         pace the pseudo-terminal at RATE baud, 10 bits a byte\n"
    "  --dial-time MS      the modem's dial, from ATD to CONNECT (default 3000)\n"
    "  --guard-time MS     the guard time of the modem's +++ escape (default 1000)\n"
    "  --result-split N:MS write each modem result in N pieces, MS apart\n"
    "  --modem-echo on|off echo command characters at start-up (default off)\n"
    "  --modem-results verbose|numeric\n"
    "                      result codes at start-up: words, or numbers as after ATV0\n"
    "  --modem-lose N      lose the first N command lines, as a modem still starting\n"
    "  --net-delay MS      delay TCP and UDP traffic by MS each way\n"
    "  --net-jitter MS     and by up to MS more at random\n"
    "  --net-loss PCT      lose PCT per cent of datagrams, each way\n"
    "  --net-duplicate PCT deliver PCT per cent of datagrams twice\n"
    "  --net-reorder PCT   hold back PCT per cent of datagrams behind later ones\n"
    "  --net-seed N        seed of the network's chances, for a run that repeats\n"
    "  --trickle MS        let the board's output out one byte every MS\n"
    "  --answer-twice MS   answer every request twice, MS apart\n"
    "  --net-copy-delay MS a duplicated datagram's copy arrives MS after the original\n"
    "  --orphan-after MS   forget every TCP stream MS after it opened: it stays open\n"
    "                      and hears nothing, while new streams are served\n"
    "  --tcp-blackhole ADDRESS\n"
    "                      swallow every connection attempt to ADDRESS at the TCP\n"
    "                      port (e.g. ::1, as a broken IPv6 route does)\n"
    "  --station ADDRESS   a second station at ADDRESS that answers UDP requests\n"
    "                      before the board, with forged answers\n"
    "  --control PATH      accept control commands on the Unix socket PATH\n"
    "  --no-stdin          do not read control commands from standard input\n"
    "  --help              show this help\n"
    "\n"
    "Without --tcp, --udp or --pty the board listens on TCP port 3000.\n"
    "It prints \"tcp PORT\", \"udp PORT\" and \"pty DEVICE\" for what it opened, then\n"
    "\"ready\". Control commands (one per line, one reply line each) are listed by the\n"
    "command \"help\" and in /usr/share/doc/pylox-service/board-emulator.md.\n";

// ParseInteger yields an int32. A failed parse leaves value at 0, and the bounds are inclusive, so
// "70000" parses but fails a port's 0 to 65535.
bool Number(const char* text, long low, long high, long& value) {
    const std::optional<int32_t> parsed = orvexlink::ParseInteger(text);
    value = parsed.value_or(0);
    return parsed && value >= low && value <= high;
}

// Exit status 2 marks a usage error, while a server that fails to start exits with 1.
int Fail(const char* what, const std::string& option) {
    std::fprintf(stderr, "pylox-board: %s %s (see --help)\n", what, option.c_str());
    return 2;
}

// Options of the line models: each is the control command with the option's value,
// so the command line and the control channel set them alike.
struct LineOption {
    const char* option;
    const char* command;
};
// An entry's index is its getopt_long value, so the table must stay shorter than kHelp's 1000.
constexpr LineOption kLineOptions[] = {
    {"baud", "baud"},
    {"dial-time", "modem dial"},
    {"guard-time", "modem guard"},
    {"result-split", "modem split"},
    {"modem-echo", "modem echo"},
    {"modem-results", "modem results"},
    {"modem-lose", "modem lose"},
    {"net-delay", "net delay"},
    {"net-jitter", "net jitter"},
    {"net-loss", "net loss"},
    {"net-duplicate", "net duplicate"},
    {"net-reorder", "net reorder"},
    {"net-seed", "net seed"},
    {"trickle", "trickle"},
    {"answer-twice", "twice"},
    {"net-copy-delay", "net copy-delay"},
    {"orphan-after", "orphan after"},
};

// getopt_long's values of the other options; a line option's value is its index in
// kLineOptions.
enum Option : int {
    // 1000 lies above every index of kLineOptions and above the ':' and '?' that getopt_long
    // returns.
    kHelp = 1000,
    kPty,
    kModem,
    kDemo,
    kNoStdin,
    kTcp,
    kUdp,
    kNAnswer,
    kFirmware,
    kHost,
    kUdpBind,
    kUdpGroup,
    kBlackhole,
    kStation,
    kPtyLink,
    kState,
    kControl,
};

// getopt_long needs the all-zero entry pushed last as the end of the table. With flag nullptr, it
// returns each entry's val.
std::vector<option> LongOptions() {
    std::vector<option> options = {
        {"help", no_argument, nullptr, kHelp},
        {"pty", no_argument, nullptr, kPty},
        {"modem", no_argument, nullptr, kModem},
        {"demo", no_argument, nullptr, kDemo},
        {"no-stdin", no_argument, nullptr, kNoStdin},
        {"tcp", required_argument, nullptr, kTcp},
        {"udp", required_argument, nullptr, kUdp},
        {"n-answer", required_argument, nullptr, kNAnswer},
        {"firmware", required_argument, nullptr, kFirmware},
        {"host", required_argument, nullptr, kHost},
        {"udp-bind", required_argument, nullptr, kUdpBind},
        {"udp-group", required_argument, nullptr, kUdpGroup},
        {"tcp-blackhole", required_argument, nullptr, kBlackhole},
        {"station", required_argument, nullptr, kStation},
        {"pty-link", required_argument, nullptr, kPtyLink},
        {"state", required_argument, nullptr, kState},
        {"control", required_argument, nullptr, kControl},
    };
    for (int i = 0; i < static_cast<int>(std::size(kLineOptions)); ++i)
        options.push_back({kLineOptions[i].option, required_argument, nullptr, i});
    options.push_back({nullptr, 0, nullptr, 0});
    return options;
}

} // namespace

int main(int argc, char** argv) {
    BoardOptions options;
    std::vector<std::pair<std::string, std::string>> lineCommands; // option, command
    const std::vector<option> longOptions = LongOptions();
    // The leading ':' of the optstring makes a missing value return ':' rather than '?'. The
    // optstring has no letters, so any short option such as -x comes back as '?'.
    opterr = 0;    // our own messages
    int index = 0; // of the long option found
    for (int id; (id = getopt_long(argc, argv, ":", longOptions.data(), &index)) != -1;) {
        // getopt_long has moved past the option: the one it refused is the last word read.
        if (id == ':')
            return Fail("missing value for", argv[optind - 1]);
        if (id == '?')
            return Fail("unknown option", argv[optind - 1]);
        // index is valid here only because the ':' and '?' cases, where no long option matched,
        // have already returned.
        const std::string arg = std::string("--") + longOptions[index].name;
        long number = 0;
        // Line options are only recorded here and run after the server exists. For example,
        // "--result-split 3:20" becomes "modem split 3 20". The option's name is kept for the
        // error message.
        if (id >= 0 && id < static_cast<int>(std::size(kLineOptions))) {
            std::string text = optarg;
            std::replace(text.begin(), text.end(), ':', ' ');
            lineCommands.emplace_back(arg, std::string(kLineOptions[id].command) + " " + text);
            continue;
        }
        switch (id) {
        case kHelp:
            std::fputs(kUsage, stdout);
            return 0;
        case kPty:
            options.pty = true;
            break;
        case kModem:
            options.modem = true;
            break;
        case kDemo:
            options.demo = true;
            break;
        case kNoStdin:
            options.stdinControl = false;
            break;
        case kTcp:
        case kUdp:
            // Port 0 passes (any free port). A negative port means the option was not given.
            if (!Number(optarg, 0, 65535, number))
                return Fail("bad port for", arg);
            (id == kTcp ? options.tcpPort : options.udpPort) = static_cast<int>(number);
            break;
        case kNAnswer:
            if (!Number(optarg, 0, 255, number))
                return Fail("bad value for", arg);
            options.nAnswer = static_cast<uint8_t>(number);
            break;
        case kFirmware:
            if (!ParseDottedVersion(optarg, options.firmware))
                return Fail("bad version for", arg);
            break;
        case kHost:
            options.host = optarg;
            break;
        case kUdpBind:
            options.udpBind = optarg;
            break;
        case kUdpGroup:
            options.udpGroup = optarg;
            break;
        case kBlackhole:
            options.blackhole = optarg;
            break;
        case kStation:
            options.station = optarg;
            break;
        case kPtyLink:
            options.ptyLink = optarg;
            break;
        case kState:
            options.stateFile = optarg;
            break;
        case kControl:
            options.controlSocket = optarg;
            break;
        }
    }
    // A word left after parsing is not an option's value, and it is refused by name.
    if (optind < argc)
        return Fail("unknown option", argv[optind]);
    // This check comes after the loop, so --udp may follow --udp-group.
    if (!options.udpGroup.empty() && options.udpPort < 0)
        return Fail("missing --udp for", "--udp-group");
    // --modem sets pty before the default below, so --modem alone opens no TCP port 3000.
    if (options.modem)
        options.pty = true;
    // TCP port 3000 is the default only when nothing at all was asked to listen.
    if (options.tcpPort < 0 && options.udpPort < 0 && !options.pty)
        options.tcpPort = 3000;

    BoardServer server(options);
    // Recorded commands run in command-line order before Start. The first reply beginning with
    // "error" ends the program with status 2, naming its option.
    for (const auto& [option, command] : lineCommands)
        if (server.Control(command).starts_with("error"))
            return Fail("bad value for", option);
    if (!server.Start())
        return 1;
    // main returns 0 once Run returns.
    server.Run();
    return 0;
}
