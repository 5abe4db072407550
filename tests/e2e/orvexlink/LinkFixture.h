// Loads the real link library and speaks to a board through its entry points.
#pragma once

#include "BoardProcess.h"
#include "TestEnvironment.h"
#include "link/Orvexcominterfacelib.h"
#include "link/Tpyloxmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

// IPv6 may be switched off on a machine (or in its container): the IPv6 tests
// then say so instead of failing.
inline constexpr const char* kNoIpv6 = "this machine has no IPv6 loopback address (::1)";

inline bool HasIpv6Loopback() {
    std::ifstream in("/proc/net/if_inet6");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("00000000000000000000000000000001"))
            return true;
    return false;
}

class LinkFixture : public testing::Test {
public:
    void SetUp() override {
        ASSERT_EQ(orvex::LoadOrvexLib({pylox::test::BuiltLinkLibrary()}), 0);
        ASSERT_TRUE(orvex::MissingEntryPoints().empty());
        orvex::ociSetProtocol(1);
        orvex::ociSetTxTimeout(1000);
    }
    void TearDown() override {
        orvex::ociDeleteConnection();
        orvex::FreeOrvexLib();
    }

    // The loopback parameters with another host: none, or a broadcast address.
    static TConnParams Network(uint8_t kind, const std::string& host, int port) {
        TConnParams params = pylox::test::LoopbackParams(kind, port);
        std::strncpy(params.HostAddress, host.c_str(), sizeof(params.HostAddress) - 1);
        return params;
    }

    // Opens the connection with the calls the connection thread makes, in its order.
    static bool Connect(const TConnParams& params) {
        if (!orvex::ociCreateNewConnection(&params) || !orvex::ociIsValid())
            return false;
        orvex::ociSetNotifyRx({});
        orvex::ociSetNotifyError({});
        return orvex::ociWaitToConnect(60000);
    }

    // One request as the connection thread sends it: control bytes 0.
    static bool Send(TPyloxMsg& request, TPyloxMsg& answer) {
        request.ControlA = 0;
        request.ControlB = 0;
        return orvex::ociConnectedRequest(request.Frame(), answer.Frame());
    }

    static bool Status(TPyloxStatus& status) {
        TPyloxMsg request, answer;
        request.BuildStatusRequest();
        return Send(request, answer) && ParseStatus(*answer.Frame(), status);
    }
};
