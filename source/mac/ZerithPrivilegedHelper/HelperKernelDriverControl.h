#pragma once

#include "platform/KernelDriverControl.h"

// The kernel-driver requests carried to the privileged helper over its socket.
class HelperKernelDriverControl : public KernelDriverControl {
public:
    bool InstallTool() override;
    bool UnloadDriver() override;
    bool LoadDriver() override;
};
