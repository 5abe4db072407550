// Far sides written inside the tests: a real loopback socket or a real
// pseudo-terminal whose other end a test thread drives byte by byte, for the
// answers no board would give and the timing of real lines.
#pragma once

#include <OrvexFraming.h>
#include <orvexlink.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

enum class Carrier { Tcp, Udp, Serial };

const char* CarrierName(Carrier carrier);

class ScriptedPeer {
public:
    using Bytes = std::vector<uint8_t>;
    // What the peer sends back at once for the bytes it just received (empty: nothing).
    using Answer = std::function<Bytes(const Bytes& received)>;

    // Serial: the pseudo-terminal becomes COM9 through a link in dosDevices.
    ScriptedPeer(Carrier carrier, Answer answer, const std::filesystem::path& dosDevices = {});
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    // Connection parameters that reach this peer.
    TConnParams Params() const;
    // Serial: the peer's own descriptor of the line, to look at its settings.
    int Line() const { return slave_; }
    // Serial: the device the library opens.
    std::string Device() const { return device_; }

    // Sends the bytes after the delay (to the latest TCP connection or UDP sender);
    // callable from any thread, also from the answer.
    void Later(std::chrono::milliseconds delay, Bytes bytes);
    // Sends the pattern again and again, as fast as the line takes it, until stopped.
    void Flood(Bytes pattern);
    void StopFlood();

private:
    void Serve();
    void Write(const Bytes& bytes);

    Carrier carrier_;
    Answer answer_;
    int fd_ = -1;    // listener, datagram socket or pty master
    int slave_ = -1; // the pty's slave side, kept open like a board keeps its line
    std::string device_;
    int port_ = 0;
    int connection_ = -1;       // TCP: the accepted stream
    std::vector<uint8_t> from_; // UDP: the latest sender's address
    std::mutex mutex_;          // guards what follows
    std::vector<std::pair<std::chrono::steady_clock::time_point, Bytes>> later_;
    Bytes flood_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Answers every request frame as a board would, in the variant it was asked in,
// with a frame that repeats the request's command (and a plausible length).
class BoardAnswers {
public:
    ScriptedPeer::Bytes operator()(const ScriptedPeer::Bytes& received);
    static ScriptedPeer::Bytes AnswerTo(const TZelkBasicMsg& request, int variant);

private:
    orvexlink::FrameDecoder decoder_{orvexlink::kProtocolAny};
};

// A Hayes modem on a pseudo-terminal as real ones behave: results as "\r\nTEXT\r\n"
// (optionally written in two pieces), a dial that takes its time, the "+++" escape
// with its guard time, ATH. Online it answers frames like a board.
class ScriptedModem {
public:
    struct Settings {
        std::string initResult = "OK";
        std::string dialResult = "CONNECT 38400";
        std::chrono::milliseconds dialTime{0};
        bool splitResults = false;
    };
    struct Received {
        std::chrono::steady_clock::time_point at;
        std::string bytes;
    };

    ScriptedModem(Settings settings, const std::filesystem::path& dosDevices);

    // Modem parameters as the tool fills them, for COM9.
    TConnParams Params() const;
    std::vector<std::string> Lines();
    std::vector<Received> Traffic();
    bool Online();
    // The far end hangs up: "NO CARRIER" (in two pieces when the settings say so).
    void DropCarrier();
    ScriptedPeer& Peer() { return *peer_; }

private:
    ScriptedPeer::Bytes OnBytes(const ScriptedPeer::Bytes& received);
    void Result(const std::string& text, std::chrono::milliseconds delay);

    Settings settings_;
    std::mutex mutex_;
    std::string line_;
    std::vector<std::string> lines_;
    std::vector<Received> traffic_;
    std::optional<std::chrono::steady_clock::time_point> onlineAt_;
    BoardAnswers board_;
    std::unique_ptr<ScriptedPeer> peer_;
};
