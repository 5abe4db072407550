#include "Resolver.h"

#include "HostPort.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <thread>
#include <utility>

namespace orvexlink {

using std::chrono::milliseconds;

// One getaddrinfo on a thread of its own, so that the caller can wait for it no
// longer than its deadline.
struct Lookup {
    Lookup(const std::string& host, const std::string& service, int type) {
        std::thread([this, host, service, type] {
            addrinfo hints{};
            hints.ai_family = AF_UNSPEC;
            hints.ai_socktype = type;
            addrinfo* found = nullptr;
            const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
            std::lock_guard lock(mutex);
            result = found;
            error = rc;
            done = true;
            finished.notify_all();
        }).swap(thread);
    }
    ~Lookup() {
        thread.join();
        if (result)
            freeaddrinfo(result);
    }

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int error = 0;
    addrinfo* result = nullptr;
    std::thread thread;
};

namespace {

// Lookups left behind while still under way. They are joined when they have ended
// and, at the latest, when the library is unloaded: no thread may still run its
// code then.
class AbandonedLookups {
public:
    static AbandonedLookups& Instance() {
        static AbandonedLookups instance;
        return instance;
    }
    void Add(std::unique_ptr<Lookup> lookup) {
        std::lock_guard lock(mutex_);
        lookups_.push_back(std::move(lookup));
    }
    void JoinEnded() {
        std::lock_guard lock(mutex_);
        std::erase_if(lookups_, [](const std::unique_ptr<Lookup>& lookup) {
            std::lock_guard done(lookup->mutex);
            return lookup->done;
        });
    }

private:
    std::mutex mutex_;
    std::vector<std::unique_ptr<Lookup>> lookups_;
};

} // namespace

Resolver::Resolver(std::string host, int32_t port, int type)
    : host_(std::move(host)), service_(std::to_string(port)), type_(type) {}

Resolver::~Resolver() {
    if (lookup_)
        AbandonedLookups::Instance().Add(std::move(lookup_));
}

OpenResult Resolver::Resolve(Deadline deadline, int cancelFd, std::vector<Address>& out,
                             std::string& error, const std::function<void()>& lookingUp) {
    out.clear();
    // A numeric address needs no lookup and never waits.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = type_;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* result = nullptr;
    if (getaddrinfo(host_.c_str(), service_.c_str(), &hints, &result) == 0)
        return Take(result, out, error);
    AbandonedLookups::Instance().JoinEnded();
    lookingUp();
    if (!lookup_)
        lookup_ = std::make_unique<Lookup>(host_, service_, type_);
    {
        std::unique_lock lock(lookup_->mutex);
        while (!lookup_->done) {
            if (Clock::now() >= deadline || IsCancelled(cancelFd)) {
                error = "look up " + host_ + ": still under way";
                return OpenResult::Retry;
            }
            // Short slices, so that a cancel is seen soon.
            lookup_->finished.wait_until(lock, std::min(deadline, Clock::now() + milliseconds(50)));
        }
    }
    const std::unique_ptr<Lookup> lookup = std::move(lookup_);
    const int rc = lookup->error;
    if (rc == 0)
        return Take(std::exchange(lookup->result, nullptr), out, error);
    error = "look up " + host_ + ": " + gai_strerror(rc);
    switch (rc) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_FAIL:
    case EAI_SERVICE:
        return OpenResult::Hopeless;
    case EAI_AGAIN: // no name server answers: the same, tried for a few seconds
        return OpenResult::Refused;
    default:
        return OpenResult::Retry;
    }
}

OpenResult Resolver::Take(addrinfo* result, std::vector<Address>& out, std::string& error) const {
    for (const addrinfo* a = result; a; a = a->ai_next) {
        if (a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        Address address;
        std::memcpy(&address.storage, a->ai_addr, a->ai_addrlen);
        address.length = a->ai_addrlen;
        address.family = a->ai_family;
        out.push_back(address);
    }
    freeaddrinfo(result);
    if (!out.empty())
        return OpenResult::Opened;
    error = "look up " + host_ + ": no address";
    return OpenResult::Hopeless;
}

void KeepAbandonedLookups() {
    AbandonedLookups::Instance();
}

std::string AddressText(const Address& address) {
    char host[NI_MAXHOST], port[NI_MAXSERV];
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address.storage), address.length, host,
                    sizeof(host), port, sizeof(port), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return JoinHostPort(host, std::atoi(port));
}

const sockaddr_in6* Ipv6Of(const Address& address) {
    return address.family == AF_INET6 ? reinterpret_cast<const sockaddr_in6*>(&address.storage)
                                      : nullptr;
}

bool IsIpv6Multicast(const Address& address) {
    const sockaddr_in6* a = Ipv6Of(address);
    return a && IN6_IS_ADDR_MULTICAST(&a->sin6_addr);
}

// Why the address cannot carry the link, or nothing. The kernel would only answer
// such an address with "network unreachable" or "invalid argument", attempt after
// attempt, where waiting cannot help.
std::string Unusable(const Address& address, bool stream) {
    const sockaddr_in6* a = Ipv6Of(address);
    if (!a)
        return {};
    if (stream && IN6_IS_ADDR_MULTICAST(&a->sin6_addr))
        return "a multicast group carries no TCP stream";
    // A link-local address or group exists once on every link: which one is meant
    // cannot be guessed, and a guess could send the login to a network nobody chose.
    if (a->sin6_scope_id == 0 &&
        (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || IN6_IS_ADDR_MC_LINKLOCAL(&a->sin6_addr) ||
         IN6_IS_ADDR_MC_NODELOCAL(&a->sin6_addr)))
        return "a link-local address needs its interface, as in fe80::1%eth0 or ff02::1%eth0";
    return {};
}

} // namespace orvexlink
