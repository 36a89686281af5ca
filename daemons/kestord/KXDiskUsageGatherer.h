#pragma once
// How much disk space apps take, as the container manager counts their containers: static usage
// (the app's and its VPN plug-ins' bundle containers), dynamic usage (the data containers of
// the app and of its plug-ins) and shared usage (the group containers it uses), each only when
// the request's options ask for it ("StaticDiskUsage", "DynamicDiskUsage", "SharedDiskUsage").
// Each app is measured under its identifier's read lock, one at a time.

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXDiskUsageGatherer {
public:
    KXDiskUsageGatherer(common::Array identifiers, const common::Dictionary* options);

    // Identifier -> {kind asked for -> bytes}; identifiers whose containers cannot be looked up
    // are absent. Code 25 when no kind is asked for.
    common::Result<common::Dictionary> gatherUsageInfoWithError() const;

    bool calcStatic() const { return calcStatic_; }
    bool calcDynamic() const { return calcDynamic_; }
    bool calcShared() const { return calcShared_; }

private:
    std::optional<common::Dictionary> _gatherForIdentifier(const std::string& identifier) const;

    const common::Array identifiers_;
    bool calcStatic_ = false, calcDynamic_ = false, calcShared_ = false;
};

}  // namespace kestor
