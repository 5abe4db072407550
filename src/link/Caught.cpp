/*
 * Describes the exception currently being handled, by its what() text or by its demangled type
 * name, and sends that to standard error and to the link library's log.
 */
#include "link/Caught.h"

#include "link/Orvexcominterfacelib.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <errno.h>
#include <exception>
#include <memory>
#include <typeinfo>

namespace {

constexpr int32_t kLogErrors = 1; // the link library's level of failures

} // namespace

std::string CaughtTypeName() {
    // Null when no exception is being handled, which gives "?".
    const std::type_info* type = abi::__cxa_current_exception_type();
    if (type == nullptr)
        return "?";
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    // Falls back to the mangled name when demangling fails; the unique_ptr frees the buffer that
    // __cxa_demangle allocated.
    return status == 0 && name ? name.get() : type->name();
}

void ReportCaught(const std::string& where) {
    std::string text = where + ": ";
    try {
        // Rethrows the current exception so that the catch clauses can sort it; outside a handler
        // this calls std::terminate.
        throw;
    } catch (const std::exception& error) {
        text += error.what();
    } catch (...) {
        text += "an exception of type " + CaughtTypeName();
    }
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, text.c_str());
    if (orvex::ociLog)
        orvex::ociLog(kLogErrors, text.c_str());
}
