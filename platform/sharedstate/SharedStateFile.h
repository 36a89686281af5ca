#pragma once
// State of a stand-in service that runs inside its clients, whatever user they run as: one
// property-list dictionary in the platform state folder open to every user of the device
// ("<sharedPlatformStateDir()>/<folder>/<file>", common/fs/DeviceRoot.h). Changes are
// read-modify-write under an exclusive lock on "<file>.lock", written atomically (temporary
// file, rename), so processes of every user see whole records and lose none of each other's
// changes. Thread-safe.

#include <functional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::sharedstate {

class SharedStateFile {
public:
    SharedStateFile(std::string folder, std::string file) : folder_(std::move(folder)), file_(std::move(file)) {}

    // The dictionary as it is now; empty when the file does not exist yet.
    common::Result<common::Dictionary> read() const;
    // Applies `change` and writes the result; a failed change writes nothing.
    common::Result<void> update(const std::function<common::Result<void>(common::Dictionary&)>& change) const;

private:
    const std::string folder_;
    const std::string file_;
};

}  // namespace platform::sharedstate
