#pragma once
// The walk over every place installed bundles live: the app and VPN plug-in bundle containers,
// the system, core services, internal and placeholder app directories, the frameworks
// directories and the applications directories of mounted disk images, each bundle reported to
// a delegate. The scan holds the all-identifiers write lock throughout, so it runs only between
// installs. Bundle containers come first: a bundle found both in a container and in a system
// directory is reported from its container first.
//
// Beside it, the two clean-ups of restored and obsolete containers.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "common/core/Error.h"
#include "common/core/Result.h"

namespace kestor {

class KXBundleContainer;
class KXExecutableBundle;

enum KXScanOptions : std::uint32_t {
    KXScanAppBundleContainers = 0x01,
    KXScanVPNPluginBundleContainers = 0x02,
    KXScanSystemApps = 0x04,
    KXScanDiskImageApps = 0x08,
    KXScanInternalApps = 0x10,
    KXScanFrameworks = 0x20,
    KXScanZeveDevazodeApps = 0x40,
    KXScanSystemAppPlaceholders = 0x80,
    KXScanOnlyFrameworksWithPlugIns = 0x100,
};

class KXFilesystemScannerDelegate {
public:
    virtual ~KXFilesystemScannerDelegate() = default;
    // One bundle (its container, or none outside containers); success when it was taken in.
    virtual common::Result<void> scanExecutableBundle(const std::shared_ptr<KXExecutableBundle>& bundle,
                                                      const std::shared_ptr<KXBundleContainer>& container) = 0;
    // A failure the scan went past.
    virtual void errorOccurred(const common::Error& error) = 0;
};

class KXFilesystemScanner {
public:
    explicit KXFilesystemScanner(std::uint32_t options = 0xFF) : options_(options) {}

    // The delegate outlives the scan (it owns the scanner).
    void setDelegate(KXFilesystemScannerDelegate* delegate) { delegate_ = delegate; }
    std::uint32_t options() const { return options_; }
    bool errorOccurredWhileScanningBundleContainers() const { return errorOccurredWhileScanningBundleContainers_; }

    // Never fails: each location's or item's failure is logged and reported to the delegate.
    common::Result<void> performScanWithError();

    // Whether the last path component of `path` ends in ".<extension>".
    static bool hasExtension(const std::string& path, std::string_view extension);
    // The bundle at `path`, or none when it cannot be opened: a missing executable key,
    // identifier or Info.plist silently, any other failure with a log line.
    static std::shared_ptr<KXExecutableBundle> openBundle(const std::string& path);

private:
    common::Result<void> _scanBundleContainers(bool& ignoredErrorOccurred);
    common::Result<void> _scanBundleContainerType(std::uint64_t contentClass, bool& ignoredErrorOccurred);
    common::Result<void> _scanAppsDirectory(const std::string& directory);
    void _scanFrameworksLocations();
    common::Result<void> _scanFrameworkDirectory(const std::string& directory);
    void scanDirectory(const std::string& directory);

    const std::uint32_t options_;
    KXFilesystemScannerDelegate* delegate_ = nullptr;
    bool errorOccurredWhileScanningBundleContainers_ = false;
};

// Re-creates the default directory structure of a container whose content a client restored:
// 26 when there is no such container, 56 ("ContainerCreationFailed") when the container
// manager cannot refresh it.
struct KXContainerRestoration {
    static common::Result<void> processRestoredContainer(const std::string& identifier, std::int64_t contentClass);
};

// After a system update: every containerized copy of a built-in app (system or internal) whose
// version the built-in copy has reached is destroyed (an equal version stays on an internal
// build, a higher one always). Single failures are logged; the clean-up always succeeds.
class KXObsoleteUpgradeCleaner {
public:
    common::Result<void> cleanUpgradesWithError();
};

}  // namespace kestor
