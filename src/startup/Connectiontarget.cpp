#include "startup/Connectiontarget.h"

#include "settings/ProcessSettings.h"

namespace {

// The switches that name a kind, in the order they take precedence; none is the serial line.
const struct {
    bool TProcessSettings::*Switch;
    TLinkKind Kind;
} kKindSwitches[] = {
    {&TProcessSettings::SwitchBfTcp, TLinkKind::TcpBroadcast},
    {&TProcessSettings::SwitchBfUdp, TLinkKind::UdpBroadcast},
    {&TProcessSettings::SwitchTcpIp, TLinkKind::TcpIp},
    {&TProcessSettings::SwitchOnline, TLinkKind::Modem},
};

} // namespace

TConnectionTarget TargetFromSwitches(const TProcessSettings& settings, int32_t commPort) {
    TConnectionTarget target;
    target.ComPort = commPort;
    target.Protocol =
        settings.SwitchConnect && !settings.SwitchNewProtocol ? kLegacyProtocol : kCurrentProtocol;
    for (const auto& named : kKindSwitches) {
        if (settings.*named.Switch) {
            target.Kind = named.Kind;
            break;
        }
    }
    const TLinkNeeds& needs = LinkKindOf(target.Kind).Needs;
    if (needs.Address)
        target.Address = settings.LinkAddress;
    // Without a usable host:port the board is looked for on the serial port.
    const THostPort split = SplitHostPort(settings.LinkAddress);
    if (needs.PortRequired && !(split.Port && ParseInteger(*split.Port)))
        target.Kind = TLinkKind::Serial;
    return target;
}
