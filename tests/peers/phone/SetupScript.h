#pragma once
// The phone's side of the setup link (docs/SETUP_LINK.md), as tests script it: the commands the
// phone sends the wrist's setup app (push and pop by controller type, lock-on, the crown's side,
// first-sync progress, the locale preferences) and the reports it awaits from the wrist. Rides a
// PhonePeer on the setup link's channel. Thread-safe as PhonePeer is.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "tests/peers/phone/PhonePeer.h"

namespace peers::phone {

inline constexpr const char* kSetupLinkChannel = "com.tamsor.companionsetup.link";

class SetupScript {
public:
    explicit SetupScript(std::unique_ptr<PhonePeer> peer) : peer_(std::move(peer)) {}
    PhonePeer& peer() { return *peer_; }

    common::Result<void> push(std::uint64_t controllerType, double fireTime = 0);
    common::Result<void> pop(std::uint64_t controllerType, double fireTime = 0);
    common::Result<void> lockedOn();
    common::Result<void> crownRight(bool right);
    common::Result<void> syncProgress(double progress, std::int64_t state);
    common::Result<void> prepareInitialSync();
    common::Result<void> prepareForcedSU();
    common::Result<void> localePreferences(common::Dictionary preferences);
    common::Result<void> remoteAvailable();
    common::Result<void> ping();
    // Any message (a malformed one, for tests of the wrist's checks).
    common::Result<void> send(common::Dictionary message);

    // The next report of `type` from the wrist ("transactionBegin", "languageDone", "passcodeSet",
    // ...), decoded; earlier reports of other types are left for later awaits.
    std::optional<common::Dictionary> awaitReport(const std::string& type, std::chrono::milliseconds wait = PhonePeer::kDefaultWait);

private:
    std::unique_ptr<PhonePeer> peer_;
};

}  // namespace peers::phone
