#pragma once
// Test helper: waits until a file's stamp has settled (common/fs/FileStamp.h), so the next read
// caches what it finds and a test can show that a later change is still seen.

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/fs/FileStamp.h"

namespace common::testing {

inline bool waitUntilSettled(const std::filesystem::path& host) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto stamp = fs::stampOf(host); stamp && stamp->settled) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace common::testing
