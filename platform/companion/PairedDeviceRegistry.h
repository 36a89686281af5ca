#pragma once
// The paired-device registry: which phone is paired now, its pairing identifier and its
// properties ("Name", "productVersion", ...), as the link knows them. Thread-safe; each call
// asks the link's broker and waits for the answer.

#include <optional>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/companion/LinkConnection.h"

namespace platform::companion {

struct PairedDevice {
    common::Uuid pairingId;
    common::Dictionary properties;
    const common::Value* property(std::string_view key) const;
};

class PairedDeviceRegistry {
public:
    static PairedDeviceRegistry& shared();
    // None when no device is paired.
    common::Result<std::optional<PairedDevice>> activePairedDevice() const;

private:
    PairedDeviceRegistry();
    LinkConnection connection_;
};

}  // namespace platform::companion
