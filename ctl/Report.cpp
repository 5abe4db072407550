#include "Report.h"

#include "link/Settingsfile.h"
#include "link/Teventrecorder.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ctl {

namespace {

const char* const kTypeNames[] = {"I/O", "alarm", "tamper", "fault", "rain sensor", "wind sensor"};

std::string TypeName(uint8_t type) {
    return type < 6 ? kTypeNames[type] : "type " + std::to_string(type);
}

std::string Hex(const uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

const char* OnOff(bool on) {
    return on ? "ON " : "off";
}

} // namespace

std::string Telephone(const TPyloxConfig& config) {
    const auto* text = reinterpret_cast<const char*>(config.Telephone);
    return std::string(text, strnlen(text, sizeof(config.Telephone)));
}

nlohmann::json StatusJson(const TPyloxStatus& status, uint32_t firmware) {
    bool values[kRecordedSignals];
    StatusSignals(status, values);
    nlohmann::json signalsJson = nlohmann::json::object();
    for (int s = 0; s < kRecordedSignals; ++s)
        signalsJson[kSignalNames[s]] = values[s];
    return {{"answered", true},
            {"board", FormatBoardId(status.BoardId())},
            {"firmware", FormatVersion(firmware)},
            {"signals", signalsJson},
            {"status_bytes", Hex(status.Bytes(), kStatusSize)}};
}

nlohmann::json FailureJson(TFailure failure, const std::string& error) {
    return {{"answered", false}, {"failure", FailureName(failure)}, {"error", error}};
}

std::string StatusTable(const TPyloxStatus& status, uint32_t firmware, const std::string& target) {
    std::string text = "Board           " + FormatBoardId(status.BoardId()) + "\n" +
                       "Firmware        " + FormatVersion(firmware) + "\n" + "Target          " +
                       target + "\n\n" + "Digital inputs ";
    // Each lamp with snprintf: GCC 12 at -O3 warns falsely of an overlap in " " + text.
    char lamp[16];
    for (int n = 1; n <= kInputCount; ++n) {
        std::snprintf(lamp, sizeof(lamp), " %d %s", n, OnOff(status.DigitalInput(n)));
        text += lamp;
    }
    text += "\nOutputs        ";
    for (int n = 1; n <= 2; ++n) {
        std::snprintf(lamp, sizeof(lamp), " %d %s", n, OnOff(status.Output(n)));
        text += lamp;
    }
    text += std::string("\nLow battery     ") + (status.LowBattery() ? "YES" : "no") + "\n\n";
    text += "Balanced input  alarm  tamper  cable cut\n";
    for (int n = 1; n <= kBalancedCount; ++n) {
        char line[80];
        std::snprintf(line, sizeof(line), "  %d             %-6s %-7s %s\n", n,
                      status.BalancedAlarm(n) ? "ALARM" : "-",
                      status.BalancedTamper(n) ? "TAMPER" : "-",
                      status.BalancedCableCut(n) ? "CUT" : "-");
        text += line;
    }
    return text;
}

nlohmann::json ConfigJson(const TPyloxConfig& config) {
    nlohmann::json inputs = nlohmann::json::array();
    for (int n = 0; n < kInputCount; ++n) {
        const TInputConfig& input = config.Inputs[n];
        inputs.push_back({{"input", n + 1},
                          {"type", input.Type},
                          {"type_name", TypeName(input.Type)},
                          {"polarity", input.IsNC() ? "NC" : "NO"},
                          {"level", input.Level},
                          {"flags", input.Flags}});
    }
    return {{"telephone", AnsiToUtf8(Telephone(config))},
            {"inputs", inputs},
            {"reserved40", Hex(config.Reserved40, sizeof(config.Reserved40))},
            {"reserved51", Hex(config.Reserved51, sizeof(config.Reserved51))},
            {"tail", config.Tail}};
}

std::vector<std::string> ConfigDifferences(const TPyloxConfig& from, const TPyloxConfig& to) {
    std::vector<std::string> lines;
    if (Telephone(from) != Telephone(to))
        lines.push_back("telephone number: \"" + AnsiToUtf8(Telephone(from)) + "\" -> \"" +
                        AnsiToUtf8(Telephone(to)) + "\"");
    if (from.GetPassword() != to.GetPassword())
        lines.push_back("board password: changes (not shown)");
    for (int n = 0; n < kInputCount; ++n) {
        const TInputConfig& a = from.Inputs[n];
        const TInputConfig& b = to.Inputs[n];
        const std::string which = "input " + std::to_string(n + 1);
        if (a.Type != b.Type)
            lines.push_back(which + " type: " + TypeName(a.Type) + " -> " + TypeName(b.Type));
        if (a.IsNC() != b.IsNC())
            lines.push_back(which + " polarity: " + (a.IsNC() ? "NC" : "NO") + " -> " +
                            (b.IsNC() ? "NC" : "NO"));
        if (a.Level != b.Level)
            lines.push_back(which + " level: " + std::to_string(a.Level) + " -> " +
                            std::to_string(b.Level));
        if ((a.Flags & ~0x01) != (b.Flags & ~0x01))
            lines.push_back(which + " other flag bits: " + Hex(&a.Flags, 1) + " -> " +
                            Hex(&b.Flags, 1));
    }
    // Bytes the tool does not interpret, and the bytes of the telephone field after its
    // terminator, byte by byte; the password field is told above.
    for (std::size_t i = 0; i < kConfigWireSize; ++i) {
        const bool telephoneText = i < sizeof(from.Telephone);
        const bool inputs = i >= 28 && i < 40;
        const bool password = i >= 44 && i < 51;
        if (telephoneText || inputs || password || from.Bytes()[i] == to.Bytes()[i])
            continue;
        lines.push_back("byte " + std::to_string(i) + ": " + Hex(from.Bytes() + i, 1) + " -> " +
                        Hex(to.Bytes() + i, 1));
    }
    // The telephone field's bytes after the number are the board's: told when they alone
    // differ.
    if (Telephone(from) == Telephone(to) &&
        std::memcmp(from.Telephone, to.Telephone, sizeof(from.Telephone)) != 0)
        lines.push_back("telephone field: bytes after the number differ");
    return lines;
}

std::string IsoTime() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    tm local{};
    localtime_r(&seconds, &local);
    char date[40], zone[8], text[64];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof(zone), "%z", &local);
    std::snprintf(text, sizeof(text), "%s.%03d%.3s:%s", date, ms, zone, zone + 3);
    return text;
}

} // namespace ctl
