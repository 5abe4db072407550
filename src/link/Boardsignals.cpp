/*
 * Builds the table of the board's 19 signals and the exporter's six metric families. Each row
 * gives a signal its name, its lamp caption and optional balanced-input group as msgids, the
 * family it is exported under with its label value, and a reader. The readers are small templates
 * bound to one input or output number, so each row's Read is a plain function pointer that queries
 * the status for its own number. StatusSignals walks the rows in order, so a caller's array lines
 * up index by index with kBoardSignals.
 */
#include "link/Boardsignals.h"

#include "link/Language.h"

namespace {

// Instantiated once for each number the table uses; Input<3> asks the status for digital input 3.
template <int N> bool Input(const TPyloxStatus& status) {
    return status.DigitalInput(N);
}
bool LowBattery(const TPyloxStatus& status) {
    return status.LowBattery();
}
// The three balanced-input readers have one shape and differ only in the status flag they query; a
// row pairs each with its family, as Tamper<2> with kBalancedTamper and Number 2.
template <int N> bool Alarm(const TPyloxStatus& status) {
    return status.BalancedAlarm(N);
}
template <int N> bool Tamper(const TPyloxStatus& status) {
    return status.BalancedTamper(N);
}
template <int N> bool CableCut(const TPyloxStatus& status) {
    return status.BalancedCableCut(N);
}
template <int N> bool Output(const TPyloxStatus& status) {
    return status.Output(N);
}

// The exporter's families; their help texts are English, as in every exporter.
const TSignalMetric kInputActive{"pylox_input_active", "Whether a digital input is active.",
                                 "input"};
const TSignalMetric kBalancedAlarm{"pylox_balanced_input_alarm",
                                   "Whether a balanced input is in alarm.", "input"};
const TSignalMetric kBalancedTamper{"pylox_balanced_input_tamper",
                                    "Whether a balanced input reports tamper.", "input"};
const TSignalMetric kBalancedCableCut{"pylox_balanced_input_cable_cut",
                                      "Whether a balanced input reports its cable cut.", "input"};
const TSignalMetric kOutputActive{"pylox_output_active", "Whether an output is switched on.",
                                  "output"};
// The only family without a label, since the board has a single low-battery flag; its row carries
// Number 0.
const TSignalMetric kLowBattery{"pylox_low_battery", "Whether the board reports a low battery.",
                                nullptr};

} // namespace

// Six entries, matching kMetricFamilies; each row's Metric points at one of these same objects.
const TSignalMetric* const kSignalMetrics[kMetricFamilies] = {
    &kInputActive,      &kBalancedAlarm, &kBalancedTamper,
    &kBalancedCableCut, &kOutputActive,  &kLowBattery,
};

// Row order fixes the index in StatusSignals' output: 0-3 are the digital inputs, 4 is low
// battery, 5-16 are the balanced inputs three at a time (alarm, tamper, cable cut), and 17-18 are
// the outputs. In every row, Number equals the template argument of Read.
const TBoardSignal kBoardSignals[kRecordedSignals] = {
    {"input1", nullptr, N_("Input 1"), &kInputActive, 1, Input<1>},
    {"input2", nullptr, N_("Input 2"), &kInputActive, 2, Input<2>},
    {"input3", nullptr, N_("Input 3"), &kInputActive, 3, Input<3>},
    {"input4", nullptr, N_("Input 4"), &kInputActive, 4, Input<4>},
    {"low-battery", nullptr, N_("Low bat"), &kLowBattery, 0, LowBattery},
    {"alarm1", N_("Ingresso bilanciato 1"), N_("Allarme"), &kBalancedAlarm, 1, Alarm<1>},
    {"tamper1", N_("Ingresso bilanciato 1"), N_("Tamper"), &kBalancedTamper, 1, Tamper<1>},
    {"cable1", N_("Ingresso bilanciato 1"), N_("Taglio cavo"), &kBalancedCableCut, 1, CableCut<1>},
    {"alarm2", N_("Ingresso bilanciato 2"), N_("Allarme"), &kBalancedAlarm, 2, Alarm<2>},
    {"tamper2", N_("Ingresso bilanciato 2"), N_("Tamper"), &kBalancedTamper, 2, Tamper<2>},
    {"cable2", N_("Ingresso bilanciato 2"), N_("Taglio cavo"), &kBalancedCableCut, 2, CableCut<2>},
    {"alarm3", N_("Ingresso bilanciato 3"), N_("Allarme"), &kBalancedAlarm, 3, Alarm<3>},
    {"tamper3", N_("Ingresso bilanciato 3"), N_("Tamper"), &kBalancedTamper, 3, Tamper<3>},
    {"cable3", N_("Ingresso bilanciato 3"), N_("Taglio cavo"), &kBalancedCableCut, 3, CableCut<3>},
    {"alarm4", N_("Ingresso bilanciato 4"), N_("Allarme"), &kBalancedAlarm, 4, Alarm<4>},
    {"tamper4", N_("Ingresso bilanciato 4"), N_("Tamper"), &kBalancedTamper, 4, Tamper<4>},
    {"cable4", N_("Ingresso bilanciato 4"), N_("Taglio cavo"), &kBalancedCableCut, 4, CableCut<4>},
    {"output1", nullptr, N_("Out 1"), &kOutputActive, 1, Output<1>},
    {"output2", nullptr, N_("Out 2"), &kOutputActive, 2, Output<2>},
};

// Overwrites all 19 entries, and values[s] is what row s's reader returns, so values[17] holds
// output 1.
void StatusSignals(const TPyloxStatus& status, bool (&values)[kRecordedSignals]) {
    for (int s = 0; s < kRecordedSignals; ++s)
        values[s] = kBoardSignals[s].Read(status);
}
