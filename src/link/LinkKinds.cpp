/*
 * Describes the five connection kinds, each with its scheme names, caption, the fields it needs
 * and a function that writes a target into the connection parameter block. Lookups by kind number
 * or by scheme search the table linearly; LinkKindOf throws for an unknown kind, and LinkKindIndex
 * gives a kind's position. LinkPlace goes the other way: from a filled block it reads back the
 * values that say where it connects, chosen by the kind's needs.
 */
#include "link/LinkKinds.h"

#include "link/Linktarget.h"
#include "link/Msgid.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

constexpr uint8_t kDialWait = 119; // 'w': wait for the dial tone
constexpr const char* kModemInit = "AT&D0&K0X3";

// Writes the text into a fixed field of the block, cut to leave room for the
// terminating zero; the rest of the field is cleared.
template <std::size_t N> void SetField(char (&field)[N], const std::string& text) {
    // Clearing the whole field first keeps its last byte zero, so a 10-byte text put into a
    // char[8] field keeps its first 7 bytes.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

template <std::size_t N> std::string FieldText(const char (&field)[N]) {
    // strnlen stops at N, so a field with no zero byte gives all N bytes.
    return std::string(field, strnlen(field, N));
}

// A serial link that stands in for a broadcast keeps the broadcast's host.
bool FillSerial(const TConnectionTarget& target, TConnParams& params) {
    const THostPort split = SplitHostPort(target.Address);
    // The host is written only when the address carries a port; a host without one is left out.
    if (split.Port)
        SetField(params.HostAddress, split.Host);
    return true;
}

bool FillModem(const TConnectionTarget& target, TConnParams& params) {
    SetField(params.ModemInit, kModemInit);
    SetField(params.PhoneNumber, target.PhoneNumber);
    // The modem fields are written even when the number is empty and the function returns false.
    params.DialOption = kDialWait;
    if (target.PhoneNumber.empty())
        return false;
    params.UseModem = 1;
    return true;
}

// The host and the port; a port that is no integer raises EBadInteger after the
// host was written.
bool FillNetwork(const TConnectionTarget& target, TConnParams& params) {
    const THostPort split = SplitHostPort(target.Address);
    SetField(params.HostAddress, split.Host);
    if (!split.Port) {
        // When there is no port, a kind whose needs require one gets 0, and any other kind gets
        // kDefaultTcpPort.
        params.Port = LinkKindOf(target.Kind).Needs.PortRequired ? 0 : kDefaultTcpPort;
    } else if (const std::optional<int32_t> port = ParseInteger(*split.Port)) {
        params.Port = *port;
    } else {
        throw EBadInteger(*split.Port);
    }
    // Both extra texts are cleared for every network kind.
    SetField(params.ExtraText1, "");
    SetField(params.ExtraText2, "");
    return true;
}

constexpr TLinkNeeds kLine{false, false, true, false};
constexpr TLinkNeeds kDialled{false, false, true, true};
constexpr TLinkNeeds kHost{true, false, false, false};
constexpr TLinkNeeds kHostAndPort{true, true, false, false};

// Row order gives LinkKindIndex, so TcpIp is 2; three rows share FillNetwork.
const TLinkKindInfo kKinds[] = {
    {TLinkKind::Serial, "serial", "serial", N_("Porta seriale"), kLine, FillSerial},
    {TLinkKind::Modem, "modem", "modem", N_("Modem"), kDialled, FillModem},
    {TLinkKind::TcpIp, "tcp", "tcpip", N_("TCP/IP"), kHost, FillNetwork},
    {TLinkKind::TcpBroadcast, "tcp-broadcast", "tcp-broadcast", N_("TCP broadcast"), kHostAndPort,
     FillNetwork},
    {TLinkKind::UdpBroadcast, "udp-broadcast", "udp-broadcast", N_("UDP broadcast"), kHostAndPort,
     FillNetwork},
};

} // namespace

std::span<const TLinkKindInfo> LinkKinds() {
    return kKinds;
}

const TLinkKindInfo* FindLinkKind(int32_t number) {
    const auto at = std::find_if(std::begin(kKinds), std::end(kKinds), [number](const auto& k) {
        return static_cast<int32_t>(k.Kind) == number;
    });
    // A pointer into kKinds, valid for the whole program; null for a number that no row has.
    return at == std::end(kKinds) ? nullptr : at;
}

const TLinkKindInfo& LinkKindOf(TLinkKind kind) {
    if (const TLinkKindInfo* info = FindLinkKind(static_cast<int32_t>(kind)))
        return *info;
    throw std::out_of_range("no link kind " + std::to_string(static_cast<int>(kind)));
}

std::size_t LinkKindIndex(TLinkKind kind) {
    // Pointer difference within kKinds, so Modem gives 1.
    return static_cast<std::size_t>(&LinkKindOf(kind) - kKinds);
}

const TLinkKindInfo* FindLinkKindByScheme(std::string_view scheme) {
    const auto at = std::find_if(std::begin(kKinds), std::end(kKinds),
                                 [scheme](const auto& k) { return k.Scheme == scheme; });
    return at == std::end(kKinds) ? nullptr : at;
}

std::vector<std::string> LinkPlace(const TConnParams& params) {
    const TLinkKindInfo* kind = FindLinkKind(params.Kind);
    if (!kind)
        return {};
    const TLinkNeeds& needs = kind->Needs;
    // A kind that needs an address gives exactly two items, the host and the port, even when the
    // port is 0.
    if (needs.Address)
        return {FieldText(params.HostAddress), std::to_string(int32_t{params.Port})};
    std::vector<std::string> place;
    if (needs.PhoneNumber)
        place.push_back(FieldText(params.PhoneNumber));
    // Serial gives one item such as "COM3"; a modem gives its phone number, then its COM port.
    if (needs.ComPort)
        place.push_back("COM" + std::to_string(int32_t{params.ComPort}));
    return place;
}
