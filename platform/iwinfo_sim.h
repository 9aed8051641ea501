// The simulated wireless library: each interface's state is a directory of text files,
// <root>/etc/wifisim/<ifname>/, read afresh at every operation (they are the device's live state,
// which tests and the device simulator change at run time). The file formats are in
// docs/devsim.md ("The simulated wireless library"). Used wherever the device's iwinfo library is
// not linked: the device simulator and the unit tests (root = a temp tree).
#pragma once
#include <string>

#include "platform/iwinfo.h"

class SimIwinfo final : public Iwinfo {
public:
    explicit SimIwinfo(std::string root) : root_(std::move(root)) {}
    // None when <root>/etc/wifisim/<ifname>/ is not a directory (or the name is not a plain name).
    std::unique_ptr<IwinfoBackend> iwinfo_backend(const std::string& ifname) override;

private:
    std::string root_;
};
