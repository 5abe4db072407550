// A serial line (termios): the device of a COM port, raw, taken for this program
// alone.
#pragma once

#include "FdTransport.h"

namespace orvexlink {

class SerialTransport : public FdTransport {
public:
    SerialTransport(const TConnParams& params, LinkLog& log, int cancelFd);

    OpenResult Open(Deadline deadline) override;
    void Expect(std::size_t bytes) override { expected_ = bytes; }
    long Receive(uint8_t* buffer, std::size_t size, Deadline deadline) override;

protected:
    // Opens the device and sets the line up.
    OpenResult OpenLine();
    OpenResult OpenFailed(int error);

    int32_t comPort_;
    std::string device_;
    int32_t baud_;
    int32_t dataBits_;
    LinkLog& log_;

private:
    // The line's own latency beyond the wire time of the bytes awaited: a UART's
    // receive timeout, a USB adapter's latency timer (up to 16 ms).
    static constexpr auto kLineLatency = std::chrono::milliseconds(20);

    // Makes the line report readable only once this many bytes wait (VMIN, 1..255).
    void SetMinimum(std::size_t bytes);

    std::size_t expected_ = 0;
    std::size_t minimum_ = 1;
};

} // namespace orvexlink
