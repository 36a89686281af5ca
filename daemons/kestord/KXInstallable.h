#pragma once
// One unit the installer takes through the install stages: an app or VPN plug-in bundle of
// the package. The stages, in the installer's order, each succeed here and do nothing;
// subclasses override them and run this class's stage first, stopping when it fails.
// Preflight begins by applying a patch, where the subclass has one.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXExecutableBundle;

using KXProgressBlock = std::function<void(const std::string& status, std::int64_t percent)>;

class KXInstallable {
public:
    KXInstallable(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                  common::Dictionary userOptions);
    virtual ~KXInstallable() = default;
    KXInstallable(const KXInstallable&) = delete;
    KXInstallable& operator=(const KXInstallable&) = delete;

    virtual std::string className() const { return "KXInstallable"; }

    virtual common::Result<void> performPreflightWithError() { return applyPatchWithError(); }
    virtual common::Result<void> performVerificationWithError() { return {}; }
    virtual common::Result<void> performInstallationWithError() { return {}; }
    virtual common::Result<void> postFlightInstallationWithError() { return {}; }
    virtual common::Result<void> finalizeInstallationWithError() { return {}; }
    // The dictionaries for the app registry; an error is a failure.
    virtual common::Result<common::Array> appRegistryDictionariesWithError() { return common::Array{}; }
    virtual common::Result<void> applyPatchWithError() { return {}; }
    virtual bool shouldModifyExistingContainers() const { return true; }

    // "<Class ID=identifier; Version=..., ShortVersion=...>", "(null)" for what is missing.
    std::string description() const;

    const std::shared_ptr<KXExecutableBundle>& bundle() const { return bundle_; }
    void setBundle(std::shared_ptr<KXExecutableBundle> bundle) { bundle_ = std::move(bundle); }
    const std::string& stagingRootURL() const { return stagingRootURL_; }
    std::uint8_t packageFormat() const { return packageFormat_; }
    const common::Dictionary& userOptions() const { return userOptions_; }
    void setProgressBlock(KXProgressBlock block) { progressBlock_ = std::move(block); }

protected:
    void progress(const std::string& status, std::int64_t percent) const {
        if (progressBlock_) progressBlock_(status, percent);
    }
    bool hasProgressBlock() const { return static_cast<bool>(progressBlock_); }

private:
    std::shared_ptr<KXExecutableBundle> bundle_;
    std::string stagingRootURL_;
    std::uint8_t packageFormat_;
    common::Dictionary userOptions_;
    KXProgressBlock progressBlock_;
};

}  // namespace kestor
