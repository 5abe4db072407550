// Host and port as people write them: "name:port", "192.0.2.7:3000" and, for an
// IPv6 literal whose colons are its own, "[2001:db8::7]:3000". Shared by the link
// library, the board emulator and the tool, so that all three read and write an
// address alike.
#pragma once

#include <optional>
#include <string>

namespace orvexlink {

// The host without the brackets an IPv6 literal is written in ("[::1]" is "::1");
// any other text as it is.
std::string Unbracketed(const std::string& host);

// "host:port", an IPv6 literal in brackets so that the port stands apart.
std::string JoinHostPort(const std::string& host, int port);

struct HostPort {
    std::string Host;
    std::optional<std::string> Port; // the text after the separating colon, if any
    bool Bracketed = false;          // the host was written "[...]"
};

// Splits "host", "host:port", "[host]" or "[host]:port"; nothing is checked.
HostPort SplitHostPort(const std::string& address);

} // namespace orvexlink
