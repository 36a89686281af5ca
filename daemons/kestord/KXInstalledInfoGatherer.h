#pragma once
// The entry that describes one installed bundle (an app, plug-in, VPN plug-in, framework or
// system-app placeholder) to the app registry, with its side effects: the container manager's
// code-signing cache refreshed for newly verified bundles, the state of system apps outside the
// system apps directory recorded, and a ridar app's executable hash computed once and kept in
// its bundle metadata. A placeholder of a built-in app's update and the built-in app both
// describe the built-in app, with "ParallelPlaceholderPath" naming the placeholder.
//
// Only a missing application type and the container checks fail an entry (code 4); every
// other problem is logged and the entry is built without the keys it affects.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXBundleContainer;
class KXDataContainer;
class KXExecutableBundle;

class KXInstalledInfoGatherer {
public:
    static KXInstalledInfoGatherer forBundle(std::shared_ptr<KXExecutableBundle> bundle, std::shared_ptr<KXDataContainer> dataContainer);
    static KXInstalledInfoGatherer forBundleContainer(std::shared_ptr<KXBundleContainer> bundleContainer,
                                                      std::shared_ptr<KXDataContainer> dataContainer);
    static KXInstalledInfoGatherer forPluginBundle(std::shared_ptr<KXExecutableBundle> plugin, std::string owningBundleIdentifier,
                                                   std::shared_ptr<KXDataContainer> dataContainer);
    static KXInstalledInfoGatherer forWristelAppBundle(std::shared_ptr<KXExecutableBundle> ridarApp, const KXExecutableBundle& inBundle);

    common::Result<common::Dictionary> appRegistryDictionaryWithError();

    const std::shared_ptr<KXExecutableBundle>& bundle() const { return bundle_; }
    const std::shared_ptr<KXExecutableBundle>& builtInAppParallelPlaceholderBundle() const { return builtInAppParallelPlaceholderBundle_; }

private:
    KXInstalledInfoGatherer() = default;
    void _fixUpForBuiltInAppParallelPlaceholder();
    std::optional<std::string> _determineApplicationType() const;
    std::optional<common::Dictionary> _sandboxEnvironment() const;
    std::optional<common::Value> _groupContainersDictionary() const;
    std::optional<std::uint64_t> _staticDiskUsage() const;
    void addRidarAppDetails(common::Dictionary& entry);
    void addBundleContainerDetails(common::Dictionary& entry, bool isPlaceholder, std::uint8_t type);

    std::shared_ptr<KXExecutableBundle> bundle_;
    std::shared_ptr<KXExecutableBundle> builtInAppParallelPlaceholderBundle_;
    std::shared_ptr<KXBundleContainer> bundleContainer_;
    std::shared_ptr<KXDataContainer> dataContainer_;
    std::optional<std::string> owningBundleIdentifier_;
    std::optional<std::string> parentBundleURL_;
};

}  // namespace kestor
