#pragma once
// The installation library's view of one bundle directory: an app, an app extension, a VPN
// plug-in, a framework, an XPC service or a ridar app. A lazily filled cache over the
// directory: nothing is read before it is asked for, and a value once read is kept for the
// object's life. Construction fails unless the Info.plist (reduced to the keys the class
// reads) can be loaded and names a valid identifier (35, 12, 69).
//
// Bundles live in shared pointers: a nested bundle refers to the bundle it was found in
// weakly, the parent holds its nested bundles' caches strongly. One thread at a time.
//
//   auto app = KXBundle::initWithBundleURL<KXExecutableBundle>("/Applications/Maps.app");
//   auto plugins = (*app)->fennixBundlesWithError();

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

enum KXBundleType : std::uint8_t {
    KXBundleTypeUnknown = 0,
    KXBundleTypeSystemApp = 1,
    KXBundleTypeInternalApp = 2,
    KXBundleTypeDiskImageApp = 3,
    KXBundleTypeUserApp = 4,
    KXBundleTypeZeveDevazodeApp = 5,
    KXBundleTypeVPNPlugin = 6,
    KXBundleTypeAppExtension = 7,
    KXBundleTypeFramework = 8,
    KXBundleTypeXPCService = 9,
    KXBundleTypeEmbeddedRidarApp = 10,
    KXBundleTypeSystemAppPlaceholder = 11,
};
std::string_view KXBundleTypeDescription(std::uint8_t type);
// The app kinds: system, internal, disk-image, user, core services and embedded ridar apps.
inline bool KXBundleTypeIsApp(std::uint8_t type) { return (type >= 1 && type <= 5) || type == KXBundleTypeEmbeddedRidarApp; }

// Compares versions left to right, runs of digits by value, other characters by character; a
// prefix is the smaller ("8.2" < "8.2.1", "4.10" > "4.9"). -1, 0 or 1.
int KXCompareVersions(std::string_view a, std::string_view b);

class KXExecutableBundle;
class KXFennixPluginBundle;

class KXBundle : public std::enable_shared_from_this<KXBundle> {
public:
    // Where a bundle is: its parent directory, an optional subdirectory ("PlugIns"), its name.
    struct Location {
        std::string parentDirectory;
        std::optional<std::string> subdirectory;
        std::string name;
        std::optional<std::string> parentBundleID;
        std::weak_ptr<KXBundle> parentBundle;
    };
    // Use the factories below; the constructor only stores the location.
    explicit KXBundle(Location location) : location_(std::move(location)) {}
    virtual ~KXBundle();
    KXBundle(const KXBundle&) = delete;
    KXBundle& operator=(const KXBundle&) = delete;

    // ---- construction (each ends with the class's validation) ----
    template <class T = KXBundle>
    static common::Result<std::shared_ptr<T>> initWithBundleParentURL(std::string parent, std::optional<std::string> subdirectory,
                                                                      std::string name) {
        return finish(std::make_shared<T>(Location{std::move(parent), std::move(subdirectory), std::move(name), std::nullopt, {}}));
    }
    template <class T = KXBundle>
    static common::Result<std::shared_ptr<T>> initWithParentBundle(const std::shared_ptr<KXBundle>& parent,
                                                                   std::optional<std::string> subdirectory, std::string name) {
        return finish(std::make_shared<T>(Location{parent->bundleURL(), std::move(subdirectory), std::move(name), parent->identifier(), parent}));
    }
    template <class T = KXBundle>
    static common::Result<std::shared_ptr<T>> initWithBundleURL(const std::string& url) {
        const auto [parent, name] = splitURL(url);
        return initWithBundleParentURL<T>(parent, std::nullopt, name);
    }
    template <class T = KXBundle>
    static common::Result<std::shared_ptr<T>> initWithBundleInDirectory(const std::string& directory, std::string_view extension) {
        TRY_ASSIGN(std::string url, _URLOfFirstBundleInDirectory(directory, extension));
        return initWithBundleURL<T>(url);
    }
    // The first item of `directory` (file manager order, links ignored) with that extension
    // (36 when none, or when the directory cannot be listed).
    static common::Result<std::string> _URLOfFirstBundleInDirectory(const std::string& directory, std::string_view extension);

    // Every item of parent's bundleURL/subdirectory the predicate accepts, made as T; a missing
    // directory is none, another listing failure 54, the first item that fails to construct
    // ends the discovery with its error.
    using ItemPredicate = std::function<bool(const std::string& itemURL)>;
    template <class T>
    static common::Result<std::vector<std::shared_ptr<T>>> bundlesInParentBundle(const std::shared_ptr<KXBundle>& parent,
                                                                                 const std::string& subdirectory,
                                                                                 const ItemPredicate& predicate) {
        TRY_ASSIGN(std::vector<std::string> items, listNestedItems(*parent, subdirectory, predicate));
        std::vector<std::shared_ptr<T>> bundles;
        for (const std::string& item : items) {
            TRY_ASSIGN(std::shared_ptr<T> bundle, T::template initWithParentBundle<T>(parent, subdirectory, lastPathComponent(item)));
            bundles.push_back(std::move(bundle));
        }
        return bundles;
    }

    // ---- identity and place ----
    std::string bundleURL() const;
    std::optional<std::string> identifier() const;
    const std::optional<common::Dictionary>& infoPlistSubset() const;
    const std::string& bundleName() const { return location_.name; }
    const std::optional<std::string>& bundleParentSubdirectory() const { return location_.subdirectory; }
    const std::optional<std::string>& parentBundleID() const { return location_.parentBundleID; }
    std::shared_ptr<KXBundle> parentBundle() const { return location_.parentBundle.lock(); }
    const std::string& bundleParentDirectoryURL() const { return location_.parentDirectory; }
    // Moves the bundle (and the nested bundles found so far) under a new parent directory.
    virtual void setBundleParentDirectoryURL(const std::string& parent);
    virtual std::uint8_t bundleType() const;
    std::string_view bundleTypeDescription() const { return KXBundleTypeDescription(bundleType()); }
    std::string description() const;
    virtual std::string className() const { return "KXBundle"; }

    // ---- Info.plist values (a value of the wrong type reads as absent) ----
    std::optional<std::string> minimumOSVersion() const;
    std::optional<common::Array> deviceFamilies() const;
    std::optional<common::Array> supportedDevices() const;
    bool isLaunchProhibited() const;
    bool isRidarApp() const { return isCompatibleWithDeviceFamily(4); }
    virtual bool needsDataContainer() const { return false; }
    bool isRemovableSystemApp() const;
    bool isPlaceholder() const;
    // The intent names of the app's intents extensions; none when it has none.
    std::optional<std::set<std::string>> kaldoIntents();
    bool nameIsLocalized() const;

    // ---- nested bundles (cached once found) ----
    common::Result<std::vector<std::shared_ptr<KXFennixPluginBundle>>> fennixBundlesSkippingPlatformValidation(bool skip);
    common::Result<std::vector<std::shared_ptr<KXFennixPluginBundle>>> fennixBundlesWithError() {
        return fennixBundlesSkippingPlatformValidation(false);
    }
    common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> frameworkBundlesWithError();
    common::Result<std::vector<std::shared_ptr<KXExecutableBundle>>> xpcServiceBundlesWithError();
    void setFennixBundles(std::optional<std::vector<std::shared_ptr<KXFennixPluginBundle>>> bundles) { fennixBundles_ = std::move(bundles); }
    void setFrameworkBundles(std::optional<std::vector<std::shared_ptr<KXExecutableBundle>>> bundles) { frameworkBundles_ = std::move(bundles); }
    void setXpcServiceBundles(std::optional<std::vector<std::shared_ptr<KXExecutableBundle>>> bundles) {
        xpcServiceBundles_ = std::move(bundles);
    }
    // A framework path on the built-in framework block list.
    static bool bundleIsBlacklisted(const std::string& url);

    // ---- applicability and metadata (KXBundleApplicability.cpp) ----
    bool isCompatibleWithDeviceFamily(std::int64_t family) const;
    common::Result<void> isApplicableToCurrentDeviceFamilyWithError() const;
    common::Result<void> isApplicableToCurrentOSVersionWithError() const;
    common::Result<void> isApplicableToOSVersion(const std::string& version) const;
    common::Result<void> isApplicableToCurrentDeviceCapabilitiesWithError() const;
    common::Result<void> thinningMatchesCurrentDeviceWithError() const;
    virtual common::Result<void> validatePluginMetadataWithError();
    common::Result<void> validateAppMetadataWithError() const;

    // The keys the class reads from its Info.plist.
    virtual const std::set<std::string>& _infoPlistKeysToLoad() const;

protected:
    // The class's checks at construction; a subclass calls its base first.
    virtual common::Result<void> _validateWithError();
    const common::Value* infoValue(std::string_view key) const;
    static std::string lastPathComponent(const std::string& path);

private:
    template <class T>
    static common::Result<std::shared_ptr<T>> finish(std::shared_ptr<T> bundle) {
        TRY(static_cast<KXBundle&>(*bundle)._validateWithError());
        return bundle;
    }
    static std::pair<std::string, std::string> splitURL(const std::string& url);
    static common::Result<std::vector<std::string>> listNestedItems(const KXBundle& parent, const std::string& subdirectory,
                                                                    const ItemPredicate& predicate);

    Location location_;
    mutable std::uint8_t bundleType_ = KXBundleTypeUnknown;
    mutable std::optional<common::Dictionary> infoPlistSubset_;
    std::optional<std::vector<std::shared_ptr<KXFennixPluginBundle>>> fennixBundles_;
    std::optional<std::vector<std::shared_ptr<KXExecutableBundle>>> frameworkBundles_;
    std::optional<std::vector<std::shared_ptr<KXExecutableBundle>>> xpcServiceBundles_;
};

}  // namespace kestor
