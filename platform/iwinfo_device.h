// The device's iwinfo library behind the wireless seam; built only with APAGENT_IWINFO_LIBRARY
// (the build links the library then). Everywhere else the agent uses SimIwinfo.
#pragma once
#include "platform/iwinfo.h"

class DeviceIwinfo final : public Iwinfo {
public:
    std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) override;
    void iwinfo_finish() override;
};
