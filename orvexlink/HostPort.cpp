/*
 * Splits and joins host:port addresses, writing IPv6 hosts in square brackets so that their colons
 * are not taken for the port separator. SplitHostPort gives the host without brackets, notes
 * whether it had them, and leaves the port as unchecked text. JoinHostPort adds the brackets back.
 */
#include "HostPort.h"

namespace orvexlink {

std::string Unbracketed(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::string JoinHostPort(const std::string& host, int port) {
    // A colon means IPv6 unless the host is already bracketed: "::1" with 80 gives "[::1]:80", and
    // "[::1]" is kept as is. The find is done first, so an empty host never reaches front().
    const bool ipv6 = host.find(':') != std::string::npos && host.front() != '[';
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

HostPort SplitHostPort(const std::string& address) {
    HostPort result;
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        // The bracket counts only if it ends the text or is followed by ':'. Otherwise, as in
        // "[x]y", the text is split at its first colon like a plain address.
        if (close != std::string::npos &&
            (close + 1 == address.size() || address[close + 1] == ':')) {
            result.Host = address.substr(1, close - 1);
            result.Bracketed = true;
            if (close + 1 < address.size())
                result.Port = address.substr(close + 2);
            return result;
        }
    }
    // Splits at the first colon: "host:80" gives "host" and "80". With no colon the whole text is
    // the host and the port is left unset.
    const std::size_t colon = address.find(':');
    result.Host = address.substr(0, colon);
    if (colon != std::string::npos)
        result.Port = address.substr(colon + 1);
    return result;
}

} // namespace orvexlink
