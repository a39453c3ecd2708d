#pragma once

#include "ClientSession.h"
#include "DesignClient.h"
#include "ServiceSimulator.h"
#include "SessionClient.h"
#include "SimulatedBridge.h"
#include "SimulationControlClient.h"
#include "TestPaths.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

// The daemon as the design client starts it, on the simulated web service, with protocol times
// scaled down: where an end-to-end test's client talks to simulated machines through the session
// cipher. The service outlives the bridge.
class ServicedBridge : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
    }

    void SetUp() override
    {
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        ASSERT_GT(m_service->Port(), 0);
        SimulatedBridge::Options options;
        options.startedBy = "0";
        options.serviceHost = m_service->Host();
        options.settings = {{"time.scale", "0.1"}};
        std::string error;
        ASSERT_TRUE(m_bridge.Start(options, error)) << error;
    }

    std::unique_ptr<ServiceSimulator> m_service;
    SimulatedBridge m_bridge;
    SimulationControlClient& m_control = m_bridge.Control();
};

// The serviced bridge with the design client's own framing and the session it logs in with.
class ServicedBridgeTest : public ServicedBridge {
protected:
    void ConnectClient()
    {
        ASSERT_TRUE(m_client.ConnectTo(m_bridge.Port()));
        ASSERT_TRUE(m_client.Ping());
    }

    DesignClient m_client;
    ClientSession m_session{ClientSession::RandomBlob()};
};

// The serviced bridge with a client logged in from the start.
class LoggedInBridgeTest : public ServicedBridge {
protected:
    // Generous: the bridge may run under a sanitizer on a busy machine.
    static constexpr std::chrono::seconds kFrameTimeout{60};

    void SetUp() override
    {
        ServicedBridge::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_client.Connect(m_bridge.Port()));
        ASSERT_TRUE(m_client.LogIn(7));
    }

    SessionClient m_client{kFrameTimeout};
};
