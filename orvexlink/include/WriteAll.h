// Writing a whole buffer to a descriptor, past interrupted and short writes. Shared by
// the tool, pylox-ctl and the board emulator, which all write small files and pipes.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace orvexlink {

// False, with errno set, when the descriptor takes no more (a write of nothing
// counts as a failure: the file cannot grow).
inline bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace orvexlink
