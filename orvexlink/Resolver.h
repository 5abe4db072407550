// Name lookup that a request can leave at its deadline and come back to, and the
// rules for which addresses can carry a link.
#pragma once

#include "Transport.h"

#include <functional>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <vector>

struct addrinfo;

namespace orvexlink {

struct Address {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = 0;
};

struct Lookup;

// Name resolution that a request can leave at its deadline and come back to: a
// lookup still under way is waited for by the next attempt, not begun again.
class Resolver {
public:
    Resolver(std::string host, int32_t port, int type);
    ~Resolver();

    // Opened with at least one address in out; otherwise the reason in error.
    // lookingUp is called before the wait for a lookup: a numeric address has none.
    OpenResult Resolve(Deadline deadline, int cancelFd, std::vector<Address>& out,
                       std::string& error, const std::function<void()>& lookingUp);

private:
    // Opened only with an address to try.
    OpenResult Take(addrinfo* result, std::vector<Address>& out, std::string& error) const;

    std::string host_, service_;
    int type_;
    std::unique_ptr<Lookup> lookup_;
};

// Sets up the keeping of name lookups that a link left behind under way, which are
// joined when the library is unloaded. Called while the connection object is
// made, so that the keeping outlives it.
void KeepAbandonedLookups();

// The numeric address and port as the log writes them: "192.0.2.7:3000", "[::1]:3000".
std::string AddressText(const Address& address);

const sockaddr_in6* Ipv6Of(const Address& address);
bool IsIpv6Multicast(const Address& address);
// Why the address cannot carry the link (a stream or datagrams), or nothing.
std::string Unusable(const Address& address, bool stream);

} // namespace orvexlink
