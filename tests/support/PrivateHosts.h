// A name that resolves to addresses of the test's choosing, without touching the
// machine's /etc/hosts: the calling process gets a mount namespace of its own in which
// /etc/hosts holds the machine's lines and the given ones.
#pragma once

#include <string>

namespace pylox::test {

// For a process with one thread (a child made for the purpose, or a program before it
// starts any thread). Empty when done, else why it could not be done.
std::string UsePrivateHosts(const std::string& lines);

} // namespace pylox::test
