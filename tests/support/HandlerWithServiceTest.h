#pragma once

#include "mac/app/ProcessSettings.h"
#include "shared/common/Settings.h"
#include "mac/detection/MachineDetectors.h"
#include "shared/devices/DriverFactory.h"
#include "shared/messages/MessageHandler.h"
#include "shared/transport/FtdUSB.h"
#include "platform/Platform.h"
#include "platform/linux/CurlHttpClient.h"
#include "shared/security/SecuritySettings.h"

#include "ServiceSimulator.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>

// A handler in this process on a free port, not started by the updater, whose service client reaches
// the simulated web service through the process-wide host, as the daemon's does. The main loop runs
// only once a test starts it, so a test can let messages wait in the queue first.
class HandlerWithServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(Settings::Instance().LoadFile(testpaths::DevSettingsFile(), error)) << error;
        ASSERT_TRUE(LoadSecuritySettings(Settings::Instance(), error)) << error;
        Platform::Install<HttpClient>(std::make_shared<CurlHttpClient>());
        m_service = std::make_unique<ServiceSimulator>(ServiceSimulator::Options::FromSettings(Settings::Instance(), false));
        std::memcpy(m_savedUrl, url, sizeof url);
        std::snprintf(url, sizeof url, "%s", m_service->Host().c_str());
        https = false;
        m_handler = std::make_shared<MessageHandler>(false, 0);
        m_handler->UseMachines(std::make_shared<DriverFactory>(), MakeMachineDetectors(std::make_shared<FtdUSB>()));
        m_handler->StartDevices();
        ASSERT_TRUE(m_handler->StartLink());
    }

    void TearDown() override
    {
        m_handler->Stop();
        if (m_loop.valid())
            m_loop.wait();
        m_handler->Shutdown();
        m_handler.reset();
        std::memcpy(url, m_savedUrl, sizeof url);
        Platform::Install<HttpClient>(nullptr);
        Settings::Instance().Clear();
    }

    void RunMainLoop()
    {
        m_loop = std::async(std::launch::async, [handler = m_handler] { handler->MainLoop(); });
    }

    std::unique_ptr<ServiceSimulator> m_service;
    char m_savedUrl[kUrlCapacity]{};
    std::shared_ptr<MessageHandler> m_handler;
    std::future<void> m_loop;
};
