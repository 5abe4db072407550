#include "HttpServer.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <system_error>

namespace ctl {

namespace {

using Clock = THttpServer::Clock;

// A header longer than this is no scrape's: the connection is closed.
constexpr std::size_t kHeaderLimit = 16 * 1024;
// The exporter takes no body; one announced anyway is refused before it is read.
constexpr std::size_t kBodyLimit = 4096;
// How long accepting pauses when no descriptor is free.
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

thread_local Clock::time_point tArrival;
// The answer under way ends its connection (an unread body follows it).
thread_local bool tCloseAfter = false;

int MillisecondsUntil(Clock::time_point by) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(by - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

// Whether fd is ready for the events before the time is up.
bool Ready(int fd, short events, Clock::time_point by) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, MillisecondsUntil(by));
        if (ready < 0 && errno == EINTR)
            continue;
        return ready > 0 && (p.revents & events) != 0;
    }
}

bool HeaderWhole(const std::string& buffer, std::size_t from) {
    return buffer.find("\r\n\r\n", from > 3 ? from - 3 : 0) != std::string::npos;
}

// A request on one of the server's connections: what was read ahead first, then the
// socket, each read and each answer within the transfer time.
class TConnectionStream final : public httplib::Stream {
public:
    TConnectionStream(int fd, std::string& buffer, std::chrono::milliseconds transfer)
        : fd_(fd), buffer_(buffer), transfer_(transfer), readBy_(Clock::now() + transfer) {}
    ~TConnectionStream() override { buffer_.erase(0, taken_); }
    TConnectionStream(const TConnectionStream&) = delete;
    TConnectionStream& operator=(const TConnectionStream&) = delete;

    bool is_readable() const override {
        return taken_ < buffer_.size() || Ready(fd_, POLLIN, readBy_);
    }
    bool is_writable() const override { return Ready(fd_, POLLOUT, WriteBy()); }

    ssize_t read(char* ptr, size_t size) override {
        if (taken_ < buffer_.size()) {
            const std::size_t n = std::min(size, buffer_.size() - taken_);
            std::memcpy(ptr, buffer_.data() + taken_, n);
            taken_ += n;
            return static_cast<ssize_t>(n);
        }
        for (;;) {
            const ssize_t n = ::recv(fd_, ptr, size, 0);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || !Ready(fd_, POLLIN, readBy_))
                return -1;
        }
    }

    ssize_t write(const char* ptr, size_t size) override {
        const Clock::time_point by = WriteBy();
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL);
            if (n >= 0)
                return n;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN || !Ready(fd_, POLLOUT, by))
                return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return fd_; }

private:
    // The answer's time runs from its first byte: the handler's own time is its own.
    Clock::time_point WriteBy() const {
        if (!writeBy_)
            writeBy_ = Clock::now() + transfer_;
        return *writeBy_;
    }

    template <typename Get> void Address(Get get, std::string& ip, int& port) const {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (get(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        char host[NI_MAXHOST];
        char service[NI_MAXSERV];
        if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host),
                          service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
            return;
        ip = host;
        port = std::atoi(service);
    }

    const int fd_;
    std::string& buffer_;
    std::size_t taken_ = 0;
    const std::chrono::milliseconds transfer_;
    const Clock::time_point readBy_;
    mutable std::optional<Clock::time_point> writeBy_;
};

} // namespace

struct THttpServer::TConnection {
    int Fd = -1;
    std::string Buffer;         // read, not yet handed to httplib
    Clock::time_point Arrival;  // the first byte of the request under way
    Clock::time_point Waiting;  // when it began to wait for its request
    Clock::time_point Deadline; // its request's header whole by then, or closed
    bool Idle = false;          // kept after an answer, no byte of the next request yet
    unsigned Served = 0;
};

THttpServer::THttpServer(const THttpLimits& limits) : limits_(limits) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    // Only SO_REUSEADDR: the library's default SO_REUSEPORT would let a second exporter
    // share a port already in use without a word.
    set_socket_options([](socket_t socket) {
        int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });
    // What the answers' Keep-Alive header tells.
    set_keep_alive_max_count(limits_.RequestsPerConnection);
    set_keep_alive_timeout(
        std::chrono::duration_cast<std::chrono::seconds>(limits_.IdleTime).count());
    set_payload_max_length(kBodyLimit);
    set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
        // A body is never wanted: one announced ends the connection after the answer,
        // so that it is neither read nor taken for the next request.
        if ((request.has_header("Content-Length") &&
             request.get_header_value("Content-Length") != "0") ||
            request.has_header("Transfer-Encoding"))
            tCloseAfter = true;
        if (request.method == "GET" || request.method == "HEAD")
            return HandlerResponse::Unhandled;
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        tCloseAfter = true;
        return HandlerResponse::Handled;
    });
}

THttpServer::~THttpServer() {
    if (svr_sock_ != INVALID_SOCKET)
        ::close(svr_sock_.exchange(INVALID_SOCKET));
    ::close(wake_);
}

bool THttpServer::Listen(const std::string& host, int port) {
    if (!bind_to_port(host, port))
        return false;
    // httplib's backlog of 5 would drop connections of a burst of scrapes.
    ::listen(svr_sock_, SOMAXCONN);
    ::fcntl(svr_sock_, F_SETFL, ::fcntl(svr_sock_, F_GETFL) | O_NONBLOCK);
    return true;
}

THttpServer::Clock::time_point THttpServer::Arrival() {
    return tArrival;
}

bool THttpServer::Serve() {
    const int listener = svr_sock_;
    std::vector<TConnectionPtr> waiting;
    bool failed = false;
    while (!stopping_ && !failed) {
        std::vector<TConnectionPtr> back;
        {
            std::lock_guard lock(lock_);
            back.swap(returned_);
        }
        for (TConnectionPtr& connection : back) {
            // A request that came right behind the last one goes on at once.
            if (HeaderWhole(connection->Buffer, 0))
                Dispatch(std::move(connection));
            else
                waiting.push_back(std::move(connection));
        }
        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(1);
        for (std::size_t i = waiting.size(); i-- > 0;) {
            if (now >= waiting[i]->Deadline)
                Drop(waiting, i);
            else
                next = std::min(next, waiting[i]->Deadline);
        }
        const bool accepting = now >= acceptAgain_;
        if (!accepting)
            next = std::min(next, acceptAgain_);
        std::vector<pollfd> fds{{wake_, POLLIN, 0}, {accepting ? listener : -1, POLLIN, 0}};
        for (const TConnectionPtr& connection : waiting)
            fds.push_back({connection->Fd, POLLIN, 0});
        if (::poll(fds.data(), fds.size(), MillisecondsUntil(next)) < 0) {
            failed = errno != EINTR;
            continue;
        }
        if (fds[0].revents) {
            uint64_t count = 0;
            while (::read(wake_, &count, sizeof(count)) > 0) {
            }
        }
        // From the back, so that a connection closed leaves the indexes before it.
        for (std::size_t i = fds.size(); i-- > 2;)
            if (fds[i].revents)
                Read(waiting, i - 2);
        if (fds[1].revents & (POLLERR | POLLNVAL))
            failed = true;
        else if (fds[1].revents)
            Accept(waiting);
    }
    ::close(svr_sock_.exchange(INVALID_SOCKET));
    for (TConnectionPtr& connection : waiting)
        Close(std::move(connection));
    {
        std::lock_guard lock(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    for (TConnectionPtr& connection : returned_)
        Close(std::move(connection));
    returned_.clear();
    return !failed;
}

void THttpServer::Stop() {
    std::lock_guard lock(lock_);
    stopping_ = true;
    for (int fd : serving_)
        ::shutdown(fd, SHUT_RDWR);
    work_.notify_all();
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof(one)) < 0) {
        // Already signalled: the counter is full, which wakes the reader as well.
    }
}

void THttpServer::Accept(std::vector<TConnectionPtr>& waiting) {
    for (;;) {
        const int fd = ::accept4(svr_sock_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        const Clock::time_point now = Clock::now();
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                acceptAgain_ = now + kAcceptPause;
            return;
        }
        if (open_ >= limits_.Clients) {
            if (waiting.empty()) {
                // Every connection has a request under way: this one waits for none.
                ::close(fd);
                ++dropped_;
                continue;
            }
            const auto oldest =
                std::min_element(waiting.begin(), waiting.end(), [](const auto& a, const auto& b) {
                    return a->Waiting < b->Waiting;
                });
            Drop(waiting, static_cast<std::size_t>(oldest - waiting.begin()));
        }
        // Without it an answer written in two pieces waits for the client's delayed
        // acknowledgement of the first, 40 ms on every request after a connection's first.
        int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
        auto connection = std::make_unique<TConnection>();
        connection->Fd = fd;
        connection->Arrival = connection->Waiting = now;
        connection->Deadline = now + limits_.HeaderTime;
        ++open_;
        waiting.push_back(std::move(connection));
    }
}

void THttpServer::Read(std::vector<TConnectionPtr>& waiting, std::size_t index) {
    TConnection& connection = *waiting[index];
    char chunk[4096];
    const ssize_t n = ::recv(connection.Fd, chunk, sizeof(chunk), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    TConnectionPtr taken;
    if (n <= 0) {
        taken = std::move(waiting[index]);
        waiting.erase(waiting.begin() + static_cast<long>(index));
        Close(std::move(taken));
        return;
    }
    if (connection.Idle) {
        connection.Idle = false;
        connection.Arrival = Clock::now();
        connection.Deadline = connection.Arrival + limits_.HeaderTime;
    }
    const std::size_t before = connection.Buffer.size();
    connection.Buffer.append(chunk, static_cast<std::size_t>(n));
    if (HeaderWhole(connection.Buffer, before)) {
        taken = std::move(waiting[index]);
        waiting.erase(waiting.begin() + static_cast<long>(index));
        Dispatch(std::move(taken));
    } else if (connection.Buffer.size() > kHeaderLimit) {
        Drop(waiting, index);
    }
}

void THttpServer::Drop(std::vector<TConnectionPtr>& waiting, std::size_t index) {
    TConnectionPtr connection = std::move(waiting[index]);
    waiting.erase(waiting.begin() + static_cast<long>(index));
    // A connection that never sent a byte of its next request was only kept, not dropped.
    if (!connection->Idle)
        ++dropped_;
    Close(std::move(connection));
}

void THttpServer::Close(TConnectionPtr connection) {
    ::close(connection->Fd);
    --open_;
}

void THttpServer::Dispatch(TConnectionPtr connection) {
    std::lock_guard lock(lock_);
    jobs_.push_back(std::move(connection));
    if (jobs_.size() > idle_) {
        try {
            threads_.emplace_back([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: the request waits for one of those there are, if any.
            if (threads_.empty()) {
                Close(std::move(jobs_.back()));
                jobs_.pop_back();
            }
        }
    }
    work_.notify_one();
}

void THttpServer::Work() {
    std::unique_lock lock(lock_);
    for (;;) {
        ++idle_;
        work_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (jobs_.empty())
            return;
        TConnectionPtr connection = std::move(jobs_.front());
        jobs_.pop_front();
        if (stopping_) {
            lock.unlock();
            Close(std::move(connection));
        } else {
            serving_.insert(connection->Fd);
            lock.unlock();
            Answer(std::move(connection));
        }
        lock.lock();
    }
}

void THttpServer::Answer(TConnectionPtr connection) {
    tArrival = connection->Arrival;
    tCloseAfter = false;
    const bool last = ++connection->Served >= limits_.RequestsPerConnection;
    bool closed = false;
    bool answered = false;
    {
        TConnectionStream stream(connection->Fd, connection->Buffer, limits_.TransferTime);
        answered = process_request(stream, last, closed, nullptr);
    }
    {
        std::lock_guard lock(lock_);
        serving_.erase(connection->Fd);
        if (answered && !closed && !last && !tCloseAfter && !stopping_) {
            const Clock::time_point now = Clock::now();
            connection->Idle = connection->Buffer.empty();
            connection->Waiting = connection->Arrival = now;
            connection->Deadline = now + (connection->Idle ? limits_.IdleTime : limits_.HeaderTime);
            returned_.push_back(std::move(connection));
        }
    }
    if (connection) {
        Close(std::move(connection));
        return;
    }
    const uint64_t one = 1;
    if (::write(wake_, &one, sizeof(one)) < 0) {
        // The counter is full: the reader wakes all the same.
    }
}

} // namespace ctl
