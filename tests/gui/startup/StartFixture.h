// Every window of the program, created as the program creates them, for tests of
// the start window that run real connections.
#pragma once

#include "TestEnvironment.h"
#include "WindowFixture.h"
#include "link/Orvexcominterfacelib.h"
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace pylox::test {

class AllWindows : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(orvex::LoadOrvexLib({BuiltLinkLibrary()}), 0);
        Globals = {};
        application = std::make_unique<TApplication>();
        StartFrm = application->CreateForm<TStartFrm>();
        AboutFrm = application->CreateForm<TAboutFrm>();
        ConfigFrm = application->CreateForm<TConfigFrm>();
        GetPasswordFrm = application->CreateForm<TGetPasswordFrm>();
        HintLevelsFrm = application->CreateForm<THintLevelsFrm>();
        LogonFrm = application->CreateForm<TLogonFrm>();
        InputPasswordFrm = application->CreateForm<TInputPasswordFrm>();
        MainFrm = application->CreateForm<TMainFrm>();
        OpzioniFrm = application->CreateForm<TOpzioniFrm>();
        OpzioniSerialeFrm = application->CreateForm<TOpzioniSerialeFrm>();
        ReqSuInfoFrm = application->CreateForm<TReqSuInfoFrm>();
    }
    void TearDown() override {
        application.reset();
        ResetWindowGlobals();
        orvex::FreeOrvexLib();
    }

    // Shows the start window logged on as the default user 3, as at start-up.
    void ShowLoggedOn() {
        Globals.LogonUser = "orvex";
        Globals.LogonPassword = "fenla:47";
        StartFrm->show();
        ASSERT_TRUE(WaitFor([] { return !StartFrm->FirstActivate; }));
        ASSERT_EQ(Globals.LoggedUser, 3);
    }

    std::unique_ptr<TApplication> application;
};

// Where COMn leads: its link in the test's settings folder.
inline std::filesystem::path ComLink(int number) {
    return std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "Orvex" / "dosdevices" /
           ("com" + std::to_string(number));
}

// A text field of the connection-parameter block, up to its terminating zero.
inline std::string Field(const char* field, std::size_t size) {
    return std::string(field, strnlen(field, size));
}

} // namespace pylox::test
