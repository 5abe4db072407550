#include "link/Linktarget.h"

#include "link/Msgid.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

bool IsDialString(const std::string& number) {
    return number.find_first_not_of(kDialCharacters) == std::string::npos;
}

EBadInteger::EBadInteger(const std::string& text)
    : std::invalid_argument("'" + text + "' is not a valid integer value"), text_(text) {}

bool FillLinkParams(const TConnectionTarget& target, TConnParams& params) {
    params.ComPort = target.ComPort;
    params.Baud = 38400;
    params.DataBits = 8;
    params.LineOption = 0;
    const bool reachable = LinkKindOf(target.Kind).Fill(target, params);
    params.Kind = static_cast<uint8_t>(target.Kind);
    return reachable;
}

namespace {

// An IPv6 literal, with or without a zone ("fe80::1%eth0").
bool IsIpv6Literal(const std::string& host) {
    const std::string address = host.substr(0, host.find('%'));
    in6_addr parsed{};
    return !address.empty() && host.size() - address.size() != 1 &&
           ::inet_pton(AF_INET6, address.c_str(), &parsed) == 1;
}

// An unbracketed address with several colons that was meant as an IPv6 literal:
// one with or without a port after it, one with "::", or one that starts with a
// group of hex digits (a host name or an IPv4 address does not).
bool LooksIpv6(const std::string& address) {
    const std::size_t first = address.find(':');
    const std::string group = address.substr(0, first);
    return IsIpv6Literal(address) || IsIpv6Literal(address.substr(0, address.rfind(':'))) ||
           address.find("::") != std::string::npos ||
           (!group.empty() && group.size() <= 4 &&
            std::all_of(group.begin(), group.end(),
                        [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }));
}

} // namespace

const char* TargetProblem(const TConnectionTarget& target) {
    return TargetProblemAt(target).Message;
}

TTargetProblem TargetProblemAt(const TConnectionTarget& target) {
    const TLinkNeeds& needs = LinkKindOf(target.Kind).Needs;
    const auto inNumber = [](const char* message) {
        return TTargetProblem{message, TTargetField::PhoneNumber};
    };
    const auto inAddress = [](const char* message) {
        return TTargetProblem{message, TTargetField::Address};
    };
    if (needs.PhoneNumber) {
        if (target.PhoneNumber.empty())
            return inNumber(N_("Manca il numero telefonico"));
        if (target.PhoneNumber.size() > kMaxPhoneNumberLength)
            return inNumber(N_("Il numero telefonico è troppo lungo (al massimo 98 caratteri)"));
        if (!IsDialString(target.PhoneNumber))
            return inNumber(
                N_("Il numero telefonico può avere solo cifre, spazi e + * # , - ( ) P T W"));
    }
    if (needs.ComPort && target.ComPort < 1)
        return {N_("Scegliere una porta seriale"), TTargetField::ComPort};
    if (!needs.Address)
        return {};
    const std::string& address = target.Address;
    const THostPort split = SplitHostPort(address);
    // The example on a line of its own, so that a message box never breaks it.
    const char* const ipv6 = N_("Indirizzo IPv6 non valido: va scritto tra parentesi quadre,\nad "
                                "esempio [2001:db8::7]:3000");
    const bool colons = !split.Bracketed && std::count(address.begin(), address.end(), ':') > 1;
    // A bracket that opens no well-formed literal, a bracketed host that is no IPv6
    // address, or the colons of a literal written without brackets.
    if ((!address.empty() && address.front() == '[' && !split.Bracketed) ||
        (split.Bracketed && !IsIpv6Literal(split.Host)) || (colons && LooksIpv6(address)))
        return inAddress(ipv6);
    // "127.0.0.1:3000:4000": a host and more than one port.
    if (colons)
        return inAddress(
            N_("L'indirizzo ha troppi due punti: si scrive host:porta,\nad esempio 10.0.0.7:3000"));
    if (split.Host.empty())
        return inAddress(N_("Manca l'indirizzo della scheda"));
    if (split.Host.size() > kMaxHostLength)
        return inAddress(N_("L'indirizzo è troppo lungo (al massimo 99 caratteri)"));
    if (!split.Port && !needs.PortRequired)
        return {};
    if (!split.Port || split.Port->empty())
        return inAddress(N_("Manca la porta: si scrive host:porta,\nad esempio 10.0.0.7:3000"));
    const std::optional<int32_t> port = ParseInteger(*split.Port);
    if (!port || *port < 1 || *port > 65535)
        return inAddress(N_("La porta deve essere un numero da 1 a 65535"));
    return {};
}

TConnectionTarget NormalTarget(const TConnectionTarget& target) {
    TConnectionTarget normal;
    normal.Kind = target.Kind;
    normal.ComPort = target.ComPort;
    normal.Protocol = target.Protocol == kLegacyProtocol ? kLegacyProtocol : kCurrentProtocol;
    const TLinkNeeds& needs = LinkKindOf(target.Kind).Needs;
    if (needs.Address) {
        const THostPort split = SplitHostPort(target.Address);
        const std::optional<int32_t> port = split.Port ? ParseInteger(*split.Port) : std::nullopt;
        normal.Address = orvexlink::JoinHostPort(split.Host, port.value_or(kDefaultTcpPort));
    }
    if (needs.PhoneNumber)
        normal.PhoneNumber = target.PhoneNumber;
    return normal;
}

bool SameBoard(const TConnectionTarget& a, const TConnectionTarget& b) {
    const TConnectionTarget x = NormalTarget(a), y = NormalTarget(b);
    // A network link does not go through the serial port.
    return x.Kind == y.Kind && x.Address == y.Address && x.PhoneNumber == y.PhoneNumber &&
           (!LinkKindOf(x.Kind).Needs.ComPort || x.ComPort == y.ComPort);
}
