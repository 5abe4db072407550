/*
 * Turns a board's status and configuration into JSON and text. JSON keys are fixed English words
 * for scripts, while text words go through _ and Format so a person reads the tool's language.
 * StatusJson and StatusTable both take their lamps from StatusSignals in kBoardSignals order, so
 * index s means the same signal in both. The configuration never shows its password: ConfigJson
 * leaves it out and ConfigDifferences only says it changed.
 */
#include "Report.h"

#include "Text.h"

#include "link/Boardsignals.h"
#include "link/Settingsfile.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace ctl {

namespace {

// The names in JSON, for scripts.
const char* const kTypeKeys[] = {"I/O", "alarm", "tamper", "fault", "rain sensor", "wind sensor"};

std::string TypeKey(uint8_t type) {
    // Types 0 to 5 index the table; any other keeps its number, so 9 gives "type 9".
    return type < 6 ? kTypeKeys[type] : "type " + std::to_string(type);
}

std::string Hex(const uint8_t* bytes, std::size_t size) {
    std::string text;
    char digits[3];
    for (std::size_t i = 0; i < size; ++i) {
        // Lower case, two digits per byte, no separator: {0x0a, 0xff} gives "0aff"; digits holds
        // two digits and the terminator.
        std::snprintf(digits, sizeof(digits), "%02x", bytes[i]);
        text += digits;
    }
    return text;
}

} // namespace

std::string TypeName(uint8_t type) {
    // The configuration window's names.
    static const char* const kNames[] = {N_("I/O"),    N_("Allarme"),     N_("Tamper"),
                                         N_("Guasto"), N_("ATM Pioggia"), N_("ATM Vento")};
    // N_ only marks the names; _ translates each at call time, in the language then in force.
    return type < 6 ? _(kNames[type]) : Format(N_("tipo %1"), {std::to_string(type)});
}

std::string Telephone(const TPyloxConfig& config) {
    const auto* text = reinterpret_cast<const char*>(config.Telephone);
    // strnlen stops at the field's end, so a field with no zero byte yields all its bytes and
    // nothing past them.
    return std::string(text, strnlen(text, sizeof(config.Telephone)));
}

nlohmann::json StatusJson(const TPyloxStatus& status, uint32_t firmware) {
    bool values[kRecordedSignals];
    // values[s] is filled with the state of kBoardSignals[s].
    StatusSignals(status, values);
    nlohmann::json signalsJson = nlohmann::json::object();
    for (int s = 0; s < kRecordedSignals; ++s)
        signalsJson[kBoardSignals[s].Name] = values[s];
    return {{"answered", true},
            {"board", FormatBoardId(status.BoardId())},
            {"firmware", FormatVersion(firmware)},
            {"signals", signalsJson},
            {"status_bytes", Hex(status.Bytes(), kStatusSize)}};
}

nlohmann::json FailureJson(TLinkFailure failure, const std::string& error) {
    return {{"answered", false}, {"failure", FailureName(failure)}, {"error", error}};
}

std::string StatusTable(const TPyloxStatus& status, uint32_t firmware, const std::string& target) {
    bool lit[kRecordedSignals];
    StatusSignals(status, lit);
    // A lamp is told by its word, never by colour alone.
    const std::string on = _("ACCESO"), off = _("spento");
    // The identity, then every lamp outside the balanced inputs under its caption; the
    // balanced inputs below as the window's boxes show them: a row per box, a column
    // per caption.
    std::vector<std::string> keys{_("Scheda"), _("Firmware"), _("Obiettivo")};
    std::vector<std::string> values{FormatBoardId(status.BoardId()), FormatVersion(firmware),
                                    target};
    // Rows before this index are the identity; a blank line goes before the first lamp row.
    const std::size_t identity = keys.size();
    std::vector<const char*> groups, captions;
    // Keeps each message id once, compared by content, in first-seen order, which becomes the
    // order of the grid's rows and columns.
    const auto add = [](std::vector<const char*>& list, const char* msgid) {
        if (std::none_of(list.begin(), list.end(),
                         [msgid](const char* had) { return std::strcmp(had, msgid) == 0; }))
            list.push_back(msgid);
    };
    for (int s = 0; s < kRecordedSignals; ++s) {
        const TBoardSignal& signal = kBoardSignals[s];
        // A signal with a group goes to the grid below; one without gets its own captioned row
        // here.
        if (signal.Group) {
            add(groups, signal.Group);
            add(captions, signal.Caption);
        } else {
            keys.push_back(_(signal.Caption));
            values.push_back(lit[s] ? on : off);
        }
    }
    std::size_t width = 0;
    for (const std::string& key : keys)
        width = std::max(width, Width(key) + 2);
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i == identity)
            text += '\n';
        text += Padded(keys[i], width);
        text += values[i];
        text += '\n';
    }

    // The word of the lamp with this caption in this box; none where the box has none.
    const auto word = [&](const char* group, const char* caption) {
        for (int s = 0; s < kRecordedSignals; ++s)
            if (kBoardSignals[s].Group && std::strcmp(kBoardSignals[s].Group, group) == 0 &&
                std::strcmp(kBoardSignals[s].Caption, caption) == 0)
                return lit[s] ? on : off;
        // No signal has this box and caption: the cell is blank but still padded, so the columns
        // stay aligned.
        return std::string();
    };
    std::size_t first = 0;
    for (const char* group : groups)
        first = std::max(first, Width(_(group)) + 2);
    std::vector<std::size_t> widths;
    for (const char* caption : captions)
        widths.push_back(std::max({Width(_(caption)), Width(on), Width(off)}) + 2);
    const auto line = [&](const std::string& head, const auto& cell) {
        std::string row = Padded(head, first);
        for (std::size_t c = 0; c < captions.size(); ++c)
            row +=
                c + 1 < captions.size() ? Padded(cell(captions[c]), widths[c]) : cell(captions[c]);
        return row + "\n";
    };
    text += '\n';
    // The header row: an empty head, then every caption translated.
    text += line("", [](const char* caption) { return _(caption); });
    for (const char* group : groups)
        text += line(_(group), [&](const char* caption) { return word(group, caption); });
    return text;
}

nlohmann::json ConfigJson(const TPyloxConfig& config) {
    nlohmann::json inputs = nlohmann::json::array();
    for (int n = 0; n < kInputCount; ++n) {
        const TInputConfig& input = config.Inputs[n];
        inputs.push_back({{"input", n + 1},
                          {"type", input.Type},
                          {"type_name", TypeKey(input.Type)},
                          {"polarity", input.IsNC() ? "NC" : "NO"},
                          {"level", input.Level},
                          {"flags", input.Flags}});
    }
    // The telephone goes through AnsiToUtf8 because JSON text is UTF-8; the reserved bytes go out
    // as hex so they can be compared as they are.
    return {{"telephone", AnsiToUtf8(Telephone(config))},
            {"inputs", inputs},
            {"reserved40", Hex(config.Reserved40, sizeof(config.Reserved40))},
            {"reserved51", Hex(config.Reserved51, sizeof(config.Reserved51))},
            {"tail", config.Tail}};
}

std::vector<std::string> ConfigDifferences(const TPyloxConfig& from, const TPyloxConfig& to) {
    std::vector<std::string> lines;
    if (Telephone(from) != Telephone(to))
        lines.push_back(Format(N_("numero telefonico: \"%1\" -> \"%2\""),
                               {AnsiToUtf8(Telephone(from)), AnsiToUtf8(Telephone(to))}));
    if (from.GetPassword() != to.GetPassword())
        lines.push_back(_("password della scheda: cambia (non mostrata)"));
    for (int n = 0; n < kInputCount; ++n) {
        const TInputConfig& a = from.Inputs[n];
        const TInputConfig& b = to.Inputs[n];
        const std::string which = std::to_string(n + 1);
        if (a.Type != b.Type)
            lines.push_back(Format(N_("ingresso %1 tipo: %2 -> %3"),
                                   {which, TypeName(a.Type), TypeName(b.Type)}));
        if (a.IsNC() != b.IsNC())
            lines.push_back(Format(N_("ingresso %1 polarità: %2 -> %3"),
                                   {which, a.IsNC() ? "NC" : "NO", b.IsNC() ? "NC" : "NO"}));
        if (a.Level != b.Level)
            lines.push_back(Format(N_("ingresso %1 livello: %2 -> %3"),
                                   {which, std::to_string(a.Level), std::to_string(b.Level)}));
        // Bit 0 is left out of this comparison; the other bits show as one hex byte each side.
        if ((a.Flags & ~0x01) != (b.Flags & ~0x01))
            lines.push_back(Format(N_("ingresso %1 altri bit dei flag: %2 -> %3"),
                                   {which, Hex(&a.Flags, 1), Hex(&b.Flags, 1)}));
    }
    // Bytes the tool does not interpret, and the bytes of the telephone field after its
    // terminator, byte by byte; the password field is told above.
    for (std::size_t i = 0; i < kConfigWireSize; ++i) {
        // Skipped ranges are told by the lines above: the telephone field from byte 0, bytes 28 to
        // 39 for the inputs, 44 to 50 for the password. A change at byte 42 from 0 to 1 gives
        // "byte 42: 00 -> 01".
        const bool telephoneText = i < sizeof(from.Telephone);
        const bool inputs = i >= 28 && i < 40;
        const bool password = i >= 44 && i < 51;
        if (telephoneText || inputs || password || from.Bytes()[i] == to.Bytes()[i])
            continue;
        lines.push_back(
            Format(N_("byte %1: %2 -> %3"),
                   {std::to_string(i), Hex(from.Bytes() + i, 1), Hex(to.Bytes() + i, 1)}));
    }
    // The telephone field's bytes after the number are the board's: told when they alone
    // differ.
    if (Telephone(from) == Telephone(to) &&
        std::memcmp(from.Telephone, to.Telephone, sizeof(from.Telephone)) != 0)
        lines.push_back(_("campo del numero telefonico: i byte dopo il numero sono diversi"));
    return lines;
}

std::string IsoTime() {
    const auto now = std::chrono::system_clock::now();
    const time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Milliseconds past the whole second: the epoch count in milliseconds modulo 1000.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000);
    tm local{};
    // localtime_r fills the caller's tm, and both the date and the zone offset below come from
    // that one tm.
    localtime_r(&seconds, &local);
    char date[40], zone[8], text[64];
    std::strftime(date, sizeof(date), "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof(zone), "%z", &local);
    // %z gives a form like +0530; %.3s takes "+05" and zone + 3 the "30", so the offset prints as
    // +05:30.
    std::snprintf(text, sizeof(text), "%s.%03d%.3s:%s", date, ms, zone, zone + 3);
    return text;
}

} // namespace ctl
