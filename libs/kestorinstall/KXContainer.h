#pragma once
// The installer's containers, asked of the container manager (platform/containermanager) and
// wrapped with what installation needs: a status (live, temporary, safe harbor), making a
// temporary container live in place of an old one, the bundle inside a bundle container, the
// values cached in a container's info dictionary, and all containers of one app.
//
// A container made on demand is always a temporary one: it becomes the app's only when made
// live. One thread at a time uses an object; the container manager runs the make-live
// completion on a thread of its own, exactly once.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/install/KXBundleMetadata.h"
#include "platform/containermanager/ContainerManager.h"

namespace kestor {

using platform::install::KXBundleMetadata;

class KXExecutableBundle;

enum KXContainerStatus : std::uint32_t { KXContainerStatusLive = 1, KXContainerStatusTemporary = 2, KXContainerStatusSafeHarbor = 3 };
enum KXReplacementReason : std::int64_t {
    KXReplacementReasonDowngradeToPlaceholder = 1,
    KXReplacementReasonUpdate = 2,
    KXReplacementReasonNewContainer = 3,
};
enum KXContainerLookupOptions : std::uint32_t {
    KXContainerLookupBundleContainers = 1,
    KXContainerLookupDataContainers = 2,
    KXContainerLookupRequireBundleContainer = 4,
    KXContainerLookupGroupContainers = 8,
};

inline constexpr std::string_view kKXSafeHarborInfoKey = "com.tamsor.Hollet.SafeHarborInfo";
// Safe harbors are data containers of class 2, 4, 6 or 7.
constexpr bool KXSafeHarborsSupportedForType(std::int64_t contentClass) { return contentClass >= 0 && contentClass < 8 && ((0xD4 >> contentClass) & 1); }
inline constexpr std::string_view kKXBundleMaxLinkedSDKVersionKey = "com.tamsor.Kestor.BundleMaxLinkedSDKVersion";
inline constexpr std::string_view kKXContentProtectionClassKey = "com.tamsor.Kestor.ContentProtectionClass";
inline constexpr std::string_view kKXParentBundleIDKey = "com.tamsor.Kestor.ParentBundleID";
inline constexpr std::string_view kKXDemotionCompleteNotification = "KestorDemotionCompleteNotification";
inline constexpr std::string_view kKXDemotionCompleteErrorOccurredKey = "KestorDemotionCompleteErrorOccurred";

class KXContainer : public std::enable_shared_from_this<KXContainer> {
public:
    using HLTContainer = platform::containermanager::HLTContainer;
    explicit KXContainer(HLTContainer container);
    virtual ~KXContainer() = default;

    // Wraps `container` in T (T's own set-up included).
    template <class T>
    static common::Result<std::shared_ptr<T>> wrap(HLTContainer container) {
        auto made = std::make_shared<T>(std::move(container));
        TRY(static_cast<KXContainer&>(*made).didWrap());
        return made;
    }
    // A fresh temporary container (an existing one is destroyed first).
    template <class T = KXContainer>
    static common::Result<std::shared_ptr<T>> tempContainerWithIdentifier(const std::string& identifier, std::uint64_t contentClass) {
        TRY_ASSIGN(HLTContainer c, freshTemporary(identifier, contentClass));
        return wrapOrFail<T>(std::move(c), identifier);
    }
    // The live container, or (asked to create) a temporary one; `created` tells which.
    template <class T = KXContainer>
    static common::Result<std::shared_ptr<T>> containerWithIdentifier(const std::string& identifier, std::uint64_t contentClass,
                                                                      bool createIfNeeded, bool* created) {
        bool fresh = false;
        TRY_ASSIGN(HLTContainer c, lookup(identifier, contentClass, createIfNeeded, &fresh));
        if (created) *created = fresh;
        return wrapOrFail<T>(std::move(c), identifier);
    }
    template <class T = KXContainer>
    static common::Result<std::vector<std::shared_ptr<T>>> containersWithClass(std::uint64_t contentClass);
    // The app bundle container of `identifier`, else its VPN plug-in bundle container.
    static common::Result<std::shared_ptr<class KXBundleContainer>> _bundleContainerForIdentifier(const std::string& identifier);
    static std::optional<std::vector<std::string>> _groupContainerIdentifiersForBundleId(const std::string& identifier);
    // Every container of one app the options ask for, in a fixed order (bundle, VPN plug-ins'
    // bundle and data, the app's data, its plug-ins' data, the groups).
    static common::Result<std::vector<std::shared_ptr<KXContainer>>> allContainersForIdentifier(const std::string& identifier,
                                                                                                 std::uint32_t options);

    const HLTContainer& container() const { return container_; }
    std::uint32_t status() const { return status_; }
    const std::string& containerURL() const { return container_.url(); }
    std::uint64_t contentClass() const { return container_.containerClass(); }
    const std::string& identifier() const { return container_.identifier(); }
    common::Result<void> makeContainerLiveWithError() { return makeContainerLiveReplacingContainer(nullptr, KXReplacementReasonNewContainer, false); }
    virtual common::Result<void> makeContainerLiveReplacingContainer(const KXContainer* existing, std::int64_t reason, bool waitForDeletion);
    common::Result<void> purgeContentWithError() const;
    // A new directory for the container (its content moves along); containerURL() follows.
    common::Result<void> regenerateDirectoryUUIDWithError() { return container_.regenerateDirectoryUUID(); }
    std::uint64_t diskUsage() const;
    common::Result<void> captureStoreDataFromDirectory(const std::string& directory, bool doCopy, bool failureIsFatal) const;
    std::string description() const;

protected:
    // After construction, before the object is handed out.
    virtual common::Result<void> didWrap() { return {}; }
    HLTContainer container_;

private:
    template <class T>
    static common::Result<std::shared_ptr<T>> wrapOrFail(HLTContainer c, const std::string& identifier);
    static common::Result<HLTContainer> freshTemporary(const std::string& identifier, std::uint64_t contentClass);
    static common::Result<HLTContainer> lookup(const std::string& identifier, std::uint64_t contentClass, bool createIfNeeded, bool* created);
    static common::Result<std::vector<HLTContainer>> listClass(std::uint64_t contentClass);
    static void logUnwrappable(const HLTContainer& c);
    common::Error wrapFailure(const std::string& identifier) const;

    std::uint32_t status_ = KXContainerStatusLive;
};

class KXBundleContainer : public KXContainer {
public:
    using KXContainer::KXContainer;

    static common::Result<std::shared_ptr<KXBundleContainer>> appBundleContainerWithIdentifier(const std::string& id, bool create, bool* created) {
        return containerWithIdentifier<KXBundleContainer>(id, 1, create, created);
    }
    static common::Result<std::shared_ptr<KXBundleContainer>> vpnPluginBundleContainerWithIdentifier(const std::string& id, bool create,
                                                                                                     bool* created) {
        return containerWithIdentifier<KXBundleContainer>(id, 5, create, created);
    }
    static common::Result<std::shared_ptr<KXBundleContainer>> fennixPluginBundleContainerWithIdentifier(const std::string& id, bool create,
                                                                                                        bool* created) {
        return containerWithIdentifier<KXBundleContainer>(id, 3, create, created);
    }
    static common::Result<std::shared_ptr<KXBundleContainer>> tempAppBundleContainerWithIdentifier(const std::string& id) {
        return tempContainerWithIdentifier<KXBundleContainer>(id, 1);
    }
    static common::Result<std::shared_ptr<KXBundleContainer>> tempVPNPluginBundleContainerWithIdentifier(const std::string& id) {
        return tempContainerWithIdentifier<KXBundleContainer>(id, 5);
    }
    static common::Result<std::shared_ptr<KXBundleContainer>> tempFennixPluginBundleContainerWithIdentifier(const std::string& id) {
        return tempContainerWithIdentifier<KXBundleContainer>(id, 3);
    }
    static common::Result<std::vector<std::shared_ptr<KXBundleContainer>>> allAppBundleContainersWithError();
    static common::Result<std::vector<std::shared_ptr<KXBundleContainer>>> allVPNPluginBundleContainersWithError();
    // Writes "MelodraMetadata.plist" beside the installed app's bundle (124 on failure).
    static common::Result<void> updateMelodraMetadataForAppWithIdentifier(const std::string& identifier, const common::Bytes& plistData);

    common::Result<void> makeContainerLiveReplacingContainer(const KXContainer* existing, std::int64_t reason, bool waitForDeletion) override;
    const std::shared_ptr<KXExecutableBundle>& bundle() const { return bundle_; }
    common::Result<KXBundleMetadata> bundleMetadataWithError();
    void setBundleMetadata(std::optional<KXBundleMetadata> metadata) { bundleMetadata_ = std::move(metadata); }
    common::Result<void> saveBundleMetadataWithError();
    common::Result<void> captureBundleByMoving(const std::shared_ptr<KXExecutableBundle>& bundle);
    // The info dictionary's cached value, else the bundle's (then cached); 0 when unknown.
    std::uint32_t bundleMaxLinkedSDKVersion() const;

protected:
    common::Result<void> didWrap() override;

private:
    std::shared_ptr<KXExecutableBundle> bundle_;
    std::optional<KXBundleMetadata> bundleMetadata_;
};

class KXDataContainer : public KXContainer {
public:
    using KXContainer::KXContainer;
    // The bundle's data container (its content class), temporary when asked.
    static common::Result<std::shared_ptr<KXDataContainer>> dataContainerForExecutableBundle(const KXExecutableBundle& bundle,
                                                                                             bool createIfNeeded, bool temporary, bool* created);
    // The stored class, else 3 (not cached).
    std::int32_t contentProtectionClass();
    void setContentProtectionClass(std::int32_t protectionClass);

private:
    std::int32_t contentProtectionClass_ = 0;
};

class KXPluginDataContainer : public KXDataContainer {
public:
    using KXDataContainer::KXDataContainer;
    static common::Result<std::shared_ptr<KXPluginDataContainer>> pluginDataContainerWithIdentifier(const std::string& id, bool create,
                                                                                                    bool* created) {
        return containerWithIdentifier<KXPluginDataContainer>(id, 4, create, created);
    }
    std::optional<std::string> parentBundleID();
    void setParentBundleID(const std::string& parent);

private:
    std::optional<std::string> parentBundleID_;
};

class KXGroupContainer : public KXDataContainer {
public:
    using KXDataContainer::KXDataContainer;
    // Looked up (or made) and made live at once.
    static common::Result<std::shared_ptr<KXGroupContainer>> groupContainerWithIdentifier(const std::string& id, bool create);
};

// ---- templates ----

template <class T>
common::Result<std::shared_ptr<T>> KXContainer::wrapOrFail(HLTContainer c, const std::string& identifier) {
    auto made = std::make_shared<T>(std::move(c));
    if (auto set = static_cast<KXContainer&>(*made).didWrap(); !set) return common::fail(made->wrapFailure(identifier));
    return made;
}

template <class T>
common::Result<std::vector<std::shared_ptr<T>>> KXContainer::containersWithClass(std::uint64_t contentClass) {
    TRY_ASSIGN(std::vector<HLTContainer> all, listClass(contentClass));
    std::vector<std::shared_ptr<T>> wrapped;
    for (HLTContainer& c : all) {
        auto made = std::make_shared<T>(c);
        if (!static_cast<KXContainer&>(*made).didWrap()) {
            logUnwrappable(c);
            continue;
        }
        wrapped.push_back(std::move(made));
    }
    return wrapped;
}

}  // namespace kestor
