#pragma once
// Test helper: a fresh device root in a temporary directory for the life of the object, made
// the process's root (and its children's, through $DEVICE_ROOT), removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "common/fs/DeviceRoot.h"

namespace common::testing {

class TempDeviceRoot {
public:
    explicit TempDeviceRoot(bool skeleton = true) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "wrist-device-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
        if (const char* old = std::getenv("DEVICE_ROOT")) previous_ = old;
        fs::setDeviceRootForProcess(path_);
        if (skeleton && !fs::createSkeleton(path_)) throw std::runtime_error("device skeleton failed");
    }
    ~TempDeviceRoot() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (previous_.empty()) ::unsetenv("DEVICE_ROOT");
        else ::setenv("DEVICE_ROOT", previous_.c_str(), 1);
    }
    TempDeviceRoot(const TempDeviceRoot&) = delete;
    TempDeviceRoot& operator=(const TempDeviceRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::string previous_;
};

}  // namespace common::testing
