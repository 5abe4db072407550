// The table of the board's signals: every bit of a status that the record's accessors
// read is one signal, under the metric family and number its exporter sample carries,
// and the names and captions every reader takes from the table tell the signals apart.
#include "link/Boardsignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace {

// The exporter's families as dashboards and alert rules know them, what each reads
// of a status and how many inputs or outputs the board has of it.
const struct {
    const char* metric;
    const char* label;
    int count;
    bool (*read)(const TPyloxStatus& status, int n);
} kFamilies[] = {
    {"pylox_input_active", "input", 4,
     [](const TPyloxStatus& status, int n) { return status.DigitalInput(n); }},
    {"pylox_balanced_input_alarm", "input", 4,
     [](const TPyloxStatus& status, int n) { return status.BalancedAlarm(n); }},
    {"pylox_balanced_input_tamper", "input", 4,
     [](const TPyloxStatus& status, int n) { return status.BalancedTamper(n); }},
    {"pylox_balanced_input_cable_cut", "input", 4,
     [](const TPyloxStatus& status, int n) { return status.BalancedCableCut(n); }},
    {"pylox_output_active", "output", 2,
     [](const TPyloxStatus& status, int n) { return status.Output(n); }},
    {"pylox_low_battery", nullptr, 1,
     [](const TPyloxStatus& status, int) { return status.LowBattery(); }},
};

TEST(BoardSignals, EveryBitTheRecordReadsIsOneSignalWithItsFamilyAndNumber) {
    for (std::size_t byte = 0; byte < kStatusSize; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            SCOPED_TRACE("byte " + std::to_string(byte) + " bit " + std::to_string(bit));
            TPyloxStatus status{};
            status.Bytes()[byte] = static_cast<uint8_t>(1u << bit);
            // What the record's accessors say is on: the sample of its family, with the
            // family's label, and its input or output.
            std::multiset<std::tuple<std::string, std::string, int>> expected, lit;
            for (const auto& family : kFamilies)
                for (int n = 1; n <= family.count; ++n)
                    if (family.read(status, n))
                        expected.insert({family.metric, family.label ? family.label : "",
                                         family.label ? n : 0});
            bool values[kRecordedSignals];
            StatusSignals(status, values);
            for (int s = 0; s < kRecordedSignals; ++s)
                if (values[s]) {
                    const TSignalMetric& metric = *kBoardSignals[s].Metric;
                    lit.insert(
                        {metric.Name, metric.Label ? metric.Label : "", kBoardSignals[s].Number});
                }
            EXPECT_EQ(lit, expected);
        }
    }
}

TEST(BoardSignals, NamesAndCaptionsTellTheSignalsApart) {
    std::set<std::string> names, lamps;
    // A lower-case letter, then lower-case letters, digits and '-'.
    const auto sessionName = [](std::string_view name) {
        return !name.empty() && std::islower(static_cast<unsigned char>(name[0])) &&
               std::all_of(name.begin(), name.end(), [](unsigned char c) {
                   return std::islower(c) || std::isdigit(c) || c == '-';
               });
    };
    for (const TBoardSignal& signal : kBoardSignals) {
        SCOPED_TRACE(signal.Name);
        // Session files, pylox-ctl's JSON and the VCD export name it thus.
        EXPECT_TRUE(sessionName(signal.Name));
        EXPECT_TRUE(names.insert(signal.Name).second);
        // The lamp, its lane and the status table's line or cell.
        EXPECT_TRUE(
            lamps.insert(std::string(signal.Group ? signal.Group : "") + "/" + signal.Caption)
                .second);
        // One sample of a family the exporter writes, which has a help text.
        EXPECT_NE(std::find(std::begin(kSignalMetrics), std::end(kSignalMetrics), signal.Metric),
                  std::end(kSignalMetrics));
        EXPECT_GT(std::strlen(signal.Metric->Help), 0u);
        // A balanced input's signals carry the number its box names.
        if (signal.Group) {
            const std::string group = signal.Group;
            EXPECT_EQ(group.substr(group.rfind(' ') + 1), std::to_string(signal.Number));
        }
    }
}

} // namespace
