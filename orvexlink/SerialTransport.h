// A serial line (termios): the device of a COM port, raw, taken for this program
// alone.
#pragma once

#include "FdTransport.h"

namespace orvexlink {

class SerialTransport : public FdTransport {
public:
    SerialTransport(const TConnParams& params, LinkLog& log, int cancelFd);

    OpenResult Open(Deadline deadline) override;

protected:
    OpenResult OpenFailed(int error);

    int32_t comPort_;
    std::string device_;
    int32_t baud_;
    int32_t dataBits_;
    LinkLog& log_;
};

} // namespace orvexlink
