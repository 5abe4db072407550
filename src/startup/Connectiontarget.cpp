#include "startup/Connectiontarget.h"

#include "settings/ProcessSettings.h"

TConnectionTarget TargetFromSwitches(const TProcessSettings& settings, int32_t commPort) {
    TConnectionTarget target;
    target.ComPort = commPort;
    target.Protocol =
        settings.SwitchConnect && !settings.SwitchNewProtocol ? kLegacyProtocol : kCurrentProtocol;
    if (settings.SwitchBfUdp || settings.SwitchBfTcp) {
        target.Address = settings.LinkAddress;
        // Without a usable host:port the board is looked for on the serial port.
        const THostPort split = SplitHostPort(settings.LinkAddress);
        if (split.Port && ParseInteger(*split.Port))
            target.Kind = settings.SwitchBfTcp ? TLinkKind::TcpBroadcast : TLinkKind::UdpBroadcast;
        else
            target.Kind = TLinkKind::Serial;
    } else if (settings.SwitchTcpIp) {
        target.Kind = TLinkKind::TcpIp;
        target.Address = settings.LinkAddress;
    } else if (settings.SwitchOnline) {
        target.Kind = TLinkKind::Modem;
    }
    return target;
}
