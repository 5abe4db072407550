// The exporter's HTTP server. cpp-httplib reads each request, routes it and writes the
// answer; the connections are this class's own, so that clients that are slow, silent
// or many cannot hold the threads that answer. One thread watches every connection
// until its request's header is whole, and only a whole request takes a thread. A
// thread, once started, stays until the server ends: a worker process started from it
// ends with it (PR_SET_PDEATHSIG follows the thread, not the process).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace ctl {

struct THttpLimits {
    // Connections open at once; a new one beyond closes the one that has waited longest
    // for its request.
    std::size_t Clients = 512;
    // A request's header whole within this time of its first byte (of the connection,
    // for its first request).
    std::chrono::milliseconds HeaderTime{5000};
    // A connection kept after an answer waits this long for its next request.
    std::chrono::milliseconds IdleTime{10000};
    // A request's body read, and an answer written, within this time.
    std::chrono::milliseconds TransferTime{5000};
    unsigned RequestsPerConnection = 100;
};

class THttpServer : public httplib::Server {
public:
    using Clock = std::chrono::steady_clock;

    explicit THttpServer(const THttpLimits& limits);
    ~THttpServer() override;
    THttpServer(const THttpServer&) = delete;
    THttpServer& operator=(const THttpServer&) = delete;

    // Binds the address with SO_REUSEADDR only (a port in use is told, never shared);
    // false with errno set.
    bool Listen(const std::string& host, int port);
    // Serves until Stop; false when the listening socket failed.
    bool Serve();
    // Ends Serve within moments, whatever the clients do: the transfers under way fail
    // at once. Any thread may call it.
    void Stop();

    // When the request the calling thread serves arrived: its first byte.
    static Clock::time_point Arrival();

    std::size_t Connections() const { return open_; }
    // Connections closed before their request was whole: silent, slow, or one too many.
    uint64_t Dropped() const { return dropped_; }

private:
    struct TConnection;
    using TConnectionPtr = std::unique_ptr<TConnection>;

    void Accept(std::vector<TConnectionPtr>& waiting);
    void Read(std::vector<TConnectionPtr>& waiting, std::size_t index);
    void Drop(std::vector<TConnectionPtr>& waiting, std::size_t index);
    void Dispatch(TConnectionPtr connection);
    void Work();
    void Answer(TConnectionPtr connection);
    void Close(TConnectionPtr connection);

    const THttpLimits limits_;
    int wake_ = -1; // an eventfd: connections handed back, or Stop
    std::atomic<bool> stopping_{false};
    std::atomic<std::size_t> open_{0};
    std::atomic<uint64_t> dropped_{0};
    Clock::time_point acceptAgain_{}; // accepting paused while no descriptor is free

    std::mutex lock_;
    std::condition_variable work_;
    std::deque<TConnectionPtr> jobs_;      // whole requests for a thread
    std::vector<TConnectionPtr> returned_; // kept connections back from the threads
    std::set<int> serving_;                // sockets a thread answers on
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
};

} // namespace ctl
