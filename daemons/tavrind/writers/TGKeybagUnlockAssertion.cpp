#include "daemons/tavrind/writers/TGKeybagUnlockAssertion.h"

#include <optional>

#include "platform/keybag/KeyBag.h"
#include "platform/profiles/ProfileLog.h"

namespace tavrind {

namespace {

using platform::profiles::kGeneralLog;

// Touched only on the assertion queue.
std::optional<platform::keybag::DeviceLockAssertionRef>& heldAssertion() {
    static std::optional<platform::keybag::DeviceLockAssertionRef> held;
    return held;
}

}  // namespace

const platform::Queue& TGKeybagUnlockAssertion::assertionHoldQueue() {
    static const platform::Queue queue = platform::Queue::serial("TGKeybagUnlockAssertion serialization queue");
    return queue;
}

void TGKeybagUnlockAssertion::holdAssertion() {
    assertionHoldQueue().async([] {
        if (heldAssertion()) {
            kGeneralLog.error("Attempting to recursively hold keybag unlock assertion. Ignoring.");
            return;
        }
        const common::Dictionary request{{std::string(platform::keybag::kAssertionKey), "RemoteProfile"},
                                         {std::string(platform::keybag::kAssertionTimeoutKey), common::Value::int32(600)}};
        auto assertion = platform::keybag::deviceLockAssertion(request);
        if (!assertion) {
            kGeneralLog.error("Could not hold keybag lock assertion. Error: %@", assertion.error());
            return;
        }
        heldAssertion() = *assertion;
        kGeneralLog.info("Holding keybag unlock assertion.");
    });
}

void TGKeybagUnlockAssertion::releaseAssertion() {
    assertionHoldQueue().sync([] {
        if (!heldAssertion()) return;
        kGeneralLog.info("Releasing keybag unlock assertion.");
        platform::keybag::releaseDeviceLockAssertion(*heldAssertion());
        heldAssertion().reset();
    });
}

}  // namespace tavrind
