// The build's link library, loaded for each test that runs the connection thread
// against the emulator.
#pragma once

#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"

#include <gtest/gtest.h>

namespace pylox::test {

class RealLink : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(orvex::LoadOrvexLib({BuiltLinkLibrary()}), 0);
        orvex::ociSetProtocol(1);
    }
    void TearDown() override { orvex::FreeOrvexLib(); }
};

} // namespace pylox::test
