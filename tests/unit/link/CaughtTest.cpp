// What the connection thread and the windows tell of an exception nobody expected.
#include "link/Caught.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <functional>
#include <stdexcept>
#include <string>

namespace {

struct Odd {};

TEST(ReportCaught, SaysWhatAStandardExceptionSaysAndTheTypeOfAnyOther) {
    const struct {
        std::function<void()> raise;
        std::string told;
    } cases[] = {
        {[] { throw std::runtime_error("the line went down"); },
         ": connection, state 3: the line went down\n"},
        {[] { throw 42; }, ": connection, state 3: an exception of type int\n"},
        {[] { throw Odd{}; }, ": connection, state 3: an exception of type (anonymous "
                              "namespace)::Odd\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        try {
            c.raise();
        } catch (...) {
            ReportCaught("connection, state 3");
        }
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string(program_invocation_short_name) + c.told);
    }
}

TEST(CaughtTypeName, TheTypeOfTheExceptionBeingHandled) {
    try {
        throw std::out_of_range("x");
    } catch (...) {
        EXPECT_EQ(CaughtTypeName(), "std::out_of_range");
    }
    try {
        throw 1.5;
    } catch (...) {
        EXPECT_EQ(CaughtTypeName(), "double");
    }
}

} // namespace
