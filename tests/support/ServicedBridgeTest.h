#pragma once

#include "ClientSession.h"
#include "DesignClient.h"
#include "ServiceSimulator.h"
#include "SimulatedBridge.h"
#include "TestPaths.h"

#include "shared/common/Settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

// The daemon as the design client starts it, on the simulated web service, with protocol times
// scaled down, and the design client with the session it logs in with: where an end-to-end test's
// client talks to simulated machines through the session cipher. The service outlives the bridge.
class ServicedBridgeTest : public testing::Test {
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

    void ConnectClient()
    {
        ASSERT_TRUE(m_client.ConnectTo(m_bridge.Port()));
        ASSERT_TRUE(m_client.Ping());
    }

    std::unique_ptr<ServiceSimulator> m_service;
    SimulatedBridge m_bridge;
    DesignClient m_client;
    ClientSession m_session{ClientSession::RandomBlob()};
};
