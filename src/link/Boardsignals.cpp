#include "link/Boardsignals.h"

#include "link/Language.h"

namespace {

template <int N> bool Input(const TPyloxStatus& status) {
    return status.DigitalInput(N);
}
bool LowBattery(const TPyloxStatus& status) {
    return status.LowBattery();
}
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

} // namespace

const TBoardSignal kBoardSignals[kRecordedSignals] = {
    {"input1", nullptr, N_("Input 1"), Input<1>},
    {"input2", nullptr, N_("Input 2"), Input<2>},
    {"input3", nullptr, N_("Input 3"), Input<3>},
    {"input4", nullptr, N_("Input 4"), Input<4>},
    {"low-battery", nullptr, N_("Low bat"), LowBattery},
    {"alarm1", N_("Ingresso bilanciato 1"), N_("Allarme"), Alarm<1>},
    {"tamper1", N_("Ingresso bilanciato 1"), N_("Tamper"), Tamper<1>},
    {"cable1", N_("Ingresso bilanciato 1"), N_("Taglio cavo"), CableCut<1>},
    {"alarm2", N_("Ingresso bilanciato 2"), N_("Allarme"), Alarm<2>},
    {"tamper2", N_("Ingresso bilanciato 2"), N_("Tamper"), Tamper<2>},
    {"cable2", N_("Ingresso bilanciato 2"), N_("Taglio cavo"), CableCut<2>},
    {"alarm3", N_("Ingresso bilanciato 3"), N_("Allarme"), Alarm<3>},
    {"tamper3", N_("Ingresso bilanciato 3"), N_("Tamper"), Tamper<3>},
    {"cable3", N_("Ingresso bilanciato 3"), N_("Taglio cavo"), CableCut<3>},
    {"alarm4", N_("Ingresso bilanciato 4"), N_("Allarme"), Alarm<4>},
    {"tamper4", N_("Ingresso bilanciato 4"), N_("Tamper"), Tamper<4>},
    {"cable4", N_("Ingresso bilanciato 4"), N_("Taglio cavo"), CableCut<4>},
    {"output1", nullptr, N_("Out 1"), Output<1>},
    {"output2", nullptr, N_("Out 2"), Output<2>},
};

void StatusSignals(const TPyloxStatus& status, bool (&values)[kRecordedSignals]) {
    for (int s = 0; s < kRecordedSignals; ++s)
        values[s] = kBoardSignals[s].Read(status);
}
