#pragma once
// A patch update: the staged package holds what changed and a manifest; preflight first
// completes the staged bundle from the installed one (a delta command stream with binary
// patches, or a parallel patch), then the bundle's pipeline runs on the result. The installed
// bundle is only read. Failures count in the patch statistics.

#include "daemons/kestord/KXInstallableBundle.h"

namespace kestor {

class KXInstallableBundlePatch : public KXInstallableBundle {
public:
    // 4 without an installed container, a manifest or a patch type.
    static common::Result<std::shared_ptr<KXInstallableBundlePatch>> create(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL,
                                                                            std::uint8_t packageFormat, common::Dictionary userOptions,
                                                                            std::string manifestURL,
                                                                            std::shared_ptr<KXBundleContainer> existingBundleContainer,
                                                                            std::uint8_t patchType);
    KXInstallableBundlePatch(std::shared_ptr<KXExecutableBundle> bundle, std::string stagingRootURL, std::uint8_t packageFormat,
                             common::Dictionary userOptions, std::shared_ptr<KXBundleContainer> existingBundleContainer);

    std::string className() const override { return "KXInstallableBundlePatch"; }
    common::Result<void> applyPatchWithError() override;
    common::Result<void> performVerificationWithError() override;

    static std::optional<std::string> patchTypeName(std::uint8_t type);

private:
    common::Result<void> _applyDeltaPatchWithError();
    common::Result<void> _applyParallelPatchWithError();
    std::string statisticsSuffix() const;

    std::string manifestURL_;
    std::uint8_t patchType_ = 0;
    std::optional<std::string> existingBundleVersion_, existingBundleShortVersion_, updatedBundleVersion_, updatedBundleShortVersion_;
};

// A placeholder installed beside the installed app, in "com.tamsor.kestor.placeholder" of its
// bundle container; the app and its containers stay as they are.
class KXInstallableParallelPlaceholder : public KXInstallableBundle {
public:
    using KXInstallableBundle::KXInstallableBundle;
    std::string className() const override { return "KXInstallableParallelPlaceholder"; }
    bool shouldModifyExistingContainers() const override { return false; }
    common::Result<void> performInstallationWithError() override;
};

}  // namespace kestor
