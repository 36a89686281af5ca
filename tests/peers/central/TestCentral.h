#pragma once
// The phone's Bluetooth LE central for tests: scans for the wrist's peripherals, asks one to
// pair, enters the passkey the wearer read off the wrist's screen (or lets the attempt time
// out), opens a scalable pipe to an endpoint and reads what arrives, and unpairs. It speaks to
// the paired-link broker's radio from the phone's side.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "platform/companion/LinkConnection.h"

namespace peers::central {

struct Advertisement {
    std::string peripheral;
    std::string localName;
    std::vector<std::string> serviceUUIDs;
};

class TestCentral {
public:
    static common::Result<TestCentral> connect(const std::filesystem::path& phoneRoot);

    common::Result<std::vector<Advertisement>> scan() const;
    // The first peripheral advertising `serviceUUID`, none yet.
    common::Result<std::optional<Advertisement>> find(const std::string& serviceUUID) const;
    common::Result<void> pair(const std::string& peripheral) const;
    common::Result<void> enterPasskey(const std::string& passkey) const;
    // The attempt under way gives up: the peripheral hears the failure with `code` (6: time-out).
    common::Result<void> abandonPairing(std::int64_t code) const;
    // The central's end of a pipe; `maxWrite` caps what the wrist's stream takes per write.
    common::Result<common::UniqueFd> openPipe(const std::string& endpoint, std::size_t maxWrite = 0) const;
    common::Result<void> unpair() const;
    common::Result<void> setPowerState(std::int64_t state) const;

    // Reads the pipe until `expected` bytes came or the wrist closed it, in reads of `chunk`
    // bytes at most (a slow reader makes the wrist meet a full pipe); `guard` without a byte
    // fails the read (a test's bound, not a wait for anything).
    static common::Result<common::Bytes> readPipe(common::BorrowedFd pipe, std::size_t chunk, std::size_t expected,
                                                  std::chrono::milliseconds guard = std::chrono::seconds(60));

private:
    explicit TestCentral(platform::companion::LinkConnection link) : link_(std::move(link)) {}
    common::Result<common::Value> request(std::string_view name, common::Dictionary fields = {}) const;

    platform::companion::LinkConnection link_;
};

}  // namespace peers::central
