#include "SerialTransport.h"

#include "ComPortMap.h"
#include "LinkLog.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace orvexlink {

namespace {

speed_t SpeedOf(int32_t baud) {
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B38400;
    }
}

tcflag_t DataBitsOf(int32_t bits) {
    switch (bits) {
    case 5:
        return CS5;
    case 6:
        return CS6;
    case 7:
        return CS7;
    default:
        return CS8;
    }
}

const char* FileKind(mode_t mode) {
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISBLK(mode))
        return "a block device";
    return "a device";
}

} // namespace

SerialTransport::SerialTransport(const TConnParams& params, LinkLog& log, int cancelFd)
    : FdTransport(cancelFd), comPort_(params.ComPort), device_(ComPortDevice(params.ComPort)),
      baud_(params.Baud), dataBits_(params.DataBits), log_(log) {}

OpenResult SerialTransport::Open(Deadline) {
    Report(OCI_PROGRESS_OPENING_PORT, device_);
    const OpenResult result = OpenLine();
    if (result == OpenResult::Opened)
        Report(OCI_PROGRESS_LINK_UP, device_);
    return result;
}

OpenResult SerialTransport::OpenLine() {
    Abandon();
    if (device_.empty()) {
        lastError_ = "no device for COM" + std::to_string(comPort_);
        return Failed(OCI_FAIL_PORT_MISSING, OpenResult::Hopeless);
    }
    // Only a terminal is opened: a byte written to a file or a FIFO that stands
    // where the line should be is lost data, or, for the login, a password
    // written in clear.
    struct stat info {};
    if (::stat(device_.c_str(), &info) != 0)
        return OpenFailed(errno);
    if (!S_ISCHR(info.st_mode)) {
        lastError_ = device_ + " is " + FileKind(info.st_mode) + ", not a serial line";
        return Failed(OCI_FAIL_PORT_MISSING, OpenResult::Hopeless);
    }
    fd_ = ::open(device_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return OpenFailed(errno);
    termios tio{};
    if (::tcgetattr(fd_, &tio) != 0) {
        lastError_ = ErrnoText(device_ + " is not a serial line");
        Abandon();
        return Failed(OCI_FAIL_PORT_MISSING, OpenResult::Hopeless);
    }
    // One user at a time: another instance holds the lock; TIOCEXCL also keeps
    // out programs that do not lock.
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        Abandon();
        lastError_ = error == EWOULDBLOCK ? device_ + " is in use by another program"
                                          : ErrnoText("lock " + device_, error);
        return Failed(OCI_FAIL_PORT_BUSY, OpenResult::Refused);
    }
    exclusive_ = ::ioctl(fd_, TIOCEXCL) == 0;
    cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= DataBitsOf(dataBits_) | CLOCAL | CREAD | HUPCL;
    termios set{};
    if (cfsetispeed(&tio, SpeedOf(baud_)) != 0 || cfsetospeed(&tio, SpeedOf(baud_)) != 0 ||
        ::tcsetattr(fd_, TCSANOW, &tio) != 0 || ::tcgetattr(fd_, &set) != 0 ||
        cfgetospeed(&set) != SpeedOf(baud_)) {
        lastError_ = ErrnoText("cannot set up the line " + device_);
        Abandon();
        return Failed(OCI_FAIL_OTHER, OpenResult::Hopeless);
    }
    ::tcflush(fd_, TCIOFLUSH);
    minimum_ = 1; // cfmakeraw's
    log_.Write(kLogEvents, "serial line " + device_ + " open");
    return OpenResult::Opened;
}

long SerialTransport::Receive(uint8_t* buffer, std::size_t size, Deadline deadline) {
    // A line hands its bytes over a few at a time: waiting for each few would wake this
    // thread dozens of times for one answer. With VMIN and no VTIME, poll reports the
    // line readable only once the frame's bytes are all there: one wake-up.
    const std::size_t wanted = std::exchange(expected_, 0);
    SetMinimum(wanted);
    if (wanted <= 1 || fd_ < 0)
        return FdTransport::Receive(buffer, size, deadline);
    // Start bit, data bits, stop bit, at the speed the line was set to.
    const int32_t baud = SpeedOf(baud_) == B38400 ? 38400 : baud_;
    const int32_t bits = 2 + (DataBitsOf(dataBits_) == CS8 ? 8 : dataBits_);
    const auto byteTime = std::chrono::nanoseconds(bits * 1'000'000'000LL / baud);
    const Deadline overdue =
        std::min(deadline, Clock::now() + byteTime * static_cast<long>(wanted) + kLineLatency);
    const long n = FdTransport::Receive(buffer, size, overdue);
    if (n != kTimedOut || Clock::now() >= deadline)
        return n;
    // Fewer came than the frame claimed (noise that looked like a start, a shorter
    // answer): what there is, and the rest as it comes.
    SetMinimum(1);
    return FdTransport::Receive(buffer, size, deadline);
}

void SerialTransport::SetMinimum(std::size_t bytes) {
    bytes = std::clamp<std::size_t>(bytes, 1, 255);
    termios tio{};
    if (bytes == minimum_ || fd_ < 0 || ::tcgetattr(fd_, &tio) != 0)
        return;
    tio.c_cc[VMIN] = static_cast<cc_t>(bytes);
    tio.c_cc[VTIME] = 0;
    if (::tcsetattr(fd_, TCSANOW, &tio) == 0)
        minimum_ = bytes;
}

OpenResult SerialTransport::OpenFailed(int error) {
    lastError_ = ErrnoText(device_, error);
    switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
    case EIO:
        lastError_ += " (no such serial line)";
        return Failed(OCI_FAIL_PORT_MISSING, OpenResult::Hopeless);
    case EACCES:
    case EPERM:
        lastError_ += " (the user may not open it)";
        return Failed(OCI_FAIL_PORT_DENIED, OpenResult::Hopeless);
    case EBUSY:
        return Failed(OCI_FAIL_PORT_BUSY, OpenResult::Refused);
    default:
        return Failed(OCI_FAIL_OTHER, OpenResult::Retry);
    }
}

} // namespace orvexlink
