#include "settings/ProcessSettings.h"

#include <Integer.h>

#include <cstring>
#include <string_view>

TProcessSettings Globals;

namespace {

// Text that is not a whole decimal integer gives 0, like the original's
// conversion with a default.
int32_t IntegerOrZero(const std::string& text) {
    return orvexlink::ParseInteger(text).value_or(0);
}

bool BeginsWith(std::string_view arg, std::string_view prefix) {
    return arg.compare(0, prefix.size(), prefix) == 0;
}

// The switches whose values are passwords. No switch matched before them begins
// as they do, so an argument that begins so is always one of them.
constexpr std::string_view kLogonPasswordSwitch = "-pwr";
constexpr std::string_view kBoardPasswordSwitch = "-brdpsw";

} // namespace

void EraseSecretValues(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        for (const std::string_view secret : {kLogonPasswordSwitch, kBoardPasswordSwitch}) {
            if (BeginsWith(argv[i], secret)) {
                char* value = argv[i] + secret.size();
                std::memset(value, 0, std::strlen(value));
            }
        }
    }
}

void ParseCommandLine(const std::vector<std::string>& args, TProcessSettings& settings,
                      const std::string& environmentBoardPassword) {
    for (const std::string& arg : args) {
        // The switches in their matching order; the first that matches wins.
        if (arg == "-online") {
            settings.SwitchOnline = true;
        } else if (BeginsWith(arg, "-log")) {
            settings.LogLevel = IntegerOrZero(arg.substr(4));
        } else if (BeginsWith(arg, "-bfudp")) {
            settings.LinkAddress = arg.substr(6);
            settings.SwitchBfUdp = true;
        } else if (BeginsWith(arg, "-bftcp")) {
            settings.LinkAddress = arg.substr(6);
            settings.SwitchBfTcp = true;
        } else if (BeginsWith(arg, "-tcpip")) {
            settings.LinkAddress = arg.substr(6);
            settings.SwitchTcpIp = true;
        } else if (BeginsWith(arg, kLogonPasswordSwitch)) {
            settings.LogonPassword = arg.substr(kLogonPasswordSwitch.size());
        } else if (BeginsWith(arg, "-usr")) {
            settings.LogonUser = arg.substr(4);
        } else if (BeginsWith(arg, kBoardPasswordSwitch)) {
            settings.BoardPassword = arg.substr(kBoardPasswordSwitch.size());
        } else if (arg == "-connect") {
            settings.SwitchConnect = true;
        } else if (arg == "-newprotocol") {
            settings.SwitchNewProtocol = true;
        }
    }
    if (settings.BoardPassword.empty())
        settings.BoardPassword = environmentBoardPassword;
}
