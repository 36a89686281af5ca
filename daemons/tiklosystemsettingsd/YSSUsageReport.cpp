// The phone's storage-usage request: disk, battery, media, app and usage-bundle figures,
// gathered side by side and answered when all are in, or when the gather time-out passed with
// what was gathered by then.
#include <atomic>

#include "common/fs/TreeWalk.h"
#include "common/fs/DeviceRoot.h"
#include "daemons/tiklosystemsettingsd/YSSBraskServer.h"
#include "daemons/tiklosystemsettingsd/YSSLog.h"
#include "libs/messages/systemsettings/SystemSettingsUsage.msg.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/bundle/Bundle.h"
#include "platform/device/Device.h"
#include "platform/device/SystemControls.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/photolibrary/PhotoLibrary.h"

namespace tiklosystemsettingsd {

namespace {

using systemsettings::YSSUsageRespMsg;
using systemsettings::YSSUsageRespMsgAppUsage;
using systemsettings::YSSUsageRespMsgBundleUsage;

constexpr const char* kMusicBundleIdentifier = "com.tamsor.TikloMusic";
constexpr const char* kPhotosBundleIdentifier = "com.tamsor.TikloPhotos";
constexpr const char* kPodcastsBundleIdentifier = "com.tamsor.podcasts";
constexpr const char* kPodcastsGroup = "K7QW2ZP9TD.groups.com.tamsor.podcasts";
// The kinds are single bits, so the mask is 15. It serves both as the set of sizes to ask for and
// as the value that shows each of them has been reported.
constexpr std::uint32_t kAllPhotoKinds = 1 | 2 | 4 | 8;

// One gathering task's result, read only once the task said it is done.
template <class T>
struct Gathered {
    // Written by the gathering task alone until done is set. Setting done last, through an atomic,
    // means that a reader who sees true also sees the complete value.
    T value{};
    std::atomic<bool> done = false;
};

constexpr const char* kShortVersionKey = "CFBundleShortVersionString";

// The short version of the bundle's information in its preferred localization.
common::Dictionary localizedInfo(const platform::bundle::Bundle& bundle) {
    // Uses the first preferred localization, and falls back to the unlocalized information when
    // there is none or when it gives no dictionary.
    const auto localizations = bundle.preferredLocalizations();
    if (!localizations.empty())
        if (auto localized = bundle.localizedFilteredInfo({kShortVersionKey}, localizations.front())) return std::move(*localized);
    return bundle.filteredInfo({kShortVersionKey});
}

// A missing key and a value that is not an unsigned number both read as 0.
std::uint64_t diskValue(const common::Value& usage, const char* key) {
    const common::Value* value = usage.find(key);
    return value ? value->asUInt64().value_or(0) : 0;
}

}  // namespace

// The request is decoded only to check that it is valid; nothing in it shapes the answer. Three
// tasks then run side by side while the block on usageQueue_ waits for them, and disk and battery
// figures are read afterwards on that queue.
void YSSBraskServer::handleUsageReqMsg(const pairedmessaging::Envelope& envelope) {
    if (!wynService().decodeRequest<systemsettings::YSSUsageReqMsg>(envelope)) return;
    // Kept only as a tag that ties the log lines of one request together. It must not be
    // dereferenced, since the envelope may be gone by the time the tasks log it.
    const void* requestPointer = &envelope;
    auto self = std::static_pointer_cast<YSSBraskServer>(shared_from_this());
    wynService().respondOn(usageQueue_, envelope, false, [self, requestPointer]() -> std::shared_ptr<platform::pb::Message> {
        auto response = std::make_shared<YSSUsageRespMsg>();
        // The results are shared with the tasks because a task that outlasts the wait still needs
        // somewhere to write after the reply has been built.
        auto apps = std::make_shared<Gathered<std::vector<std::shared_ptr<YSSUsageRespMsgAppUsage>>>>();
        auto media = std::make_shared<Gathered<YSSUsageRespMsg>>();
        auto bundles = std::make_shared<Gathered<std::vector<std::shared_ptr<YSSUsageRespMsgBundleUsage>>>>();
        platform::Group group;
        const auto global = platform::Queue::global();
        group.async(global, [self, apps, requestPointer] {
            apps->value = self->populateUsageApps();
            kYSSLog.log("Completed gathering app usage information for request: (%p)", requestPointer);
            // Logging comes before done is set, while the records still belong to this task alone.
            for (const auto& app : apps->value) kYSSLog.log("App usage: (%@)", app->dictionaryRepresentation());
            apps->done = true;
        });
        group.async(global, [self, media, requestPointer] {
            self->populateMedia(media->value);
            kYSSLog.log("Completed gathering media usage information for request: (%p)", requestPointer);
            media->done = true;
        });
        group.async(global, [self, bundles, requestPointer] {
            bundles->value = self->populateUsageBundles();
            kYSSLog.log("Completed gathering bundle usage information for request: (%p)", requestPointer);
            for (const auto& bundle : bundles->value) kYSSLog.log("Bundle usage: (%@)", bundle->dictionaryRepresentation());
            bundles->done = true;
        });
        // A time-out does not stop the tasks; it only ends the waiting.
        if (!group.waitFor(usageGatherTimeout())) kYSSLog.log("Answering with the usage gathered so far");
        // Each done flag is tested by itself, whatever the wait returned. If apps and bundles
        // finished but media did not, the reply carries those two and leaves the media fields
        // unset.
        if (media->done) response->mergeFrom(media->value);
        if (apps->done) response->setAppUsages(apps->value);
        if (bundles->done) response->setBundleUsages(bundles->value);

        auto disk = platform::device::Device::shared().property("DiskUsage");
        const common::Value usage = disk ? *disk : common::Value();
        const std::uint64_t available = diskValue(usage, "kMGQDiskUsageAmountDataAvailable");
        const std::uint64_t total = diskValue(usage, "kQNQDiskUsageTotalDataCapacity");
        // The comparison guards the unsigned subtraction. A total of 100 with 30 available gives
        // 70 used; if the total is missing and reads as 0, the result is 0 rather than a huge
        // wrapped number.
        response->setUsedStorageInBytes(total > available ? total - available : 0);
        response->setAvailableStorageInBytes(available);
        kYSSLog.log("Used storage: (%llu); Available storage: (%llu)", static_cast<unsigned long long>(response->usedStorageInBytes()),
                    static_cast<unsigned long long>(available));

        const auto battery = platform::device::batteryUsageTimes();
        kYSSLog.log("HQGetBatteryUsageTimesInSeconds returned (%d): %f %f %d %d", battery.status, battery.usageTime,
                    battery.standbyTime, battery.trusted, battery.partiallyCharged);
        response->setUsageTimeInSeconds(battery.usageTime);
        response->setStandbyTimeInSeconds(battery.standbyTime);
        response->setTrusted(battery.trusted != 0);
        response->setPartiallyCharged(battery.partiallyCharged != 0);
        return response;
    });
}

// Brings a version of uncertain type to text: a string is taken as it is and the integer 7 becomes
// "7". A null pointer or another type gives an empty string, which populateUsageApps() takes as
// the cue to try its next source.
std::string YSSBraskServer::checkAndFixUpVersion(const common::Value* value) {
    if (!value) return {};
    if (const std::string* text = value->string()) return *text;
    if (value->isInteger() || value->isReal()) {
        // An integer that does not fit in 64 signed bits falls through to description(), as a real
        // number does.
        if (auto integer = value->asInt64(); integer && value->isInteger()) return std::to_string(*integer);
        return value->description();
    }
    return {};
}

std::vector<std::shared_ptr<YSSUsageRespMsgAppUsage>> YSSBraskServer::populateUsageApps() const {
    std::vector<std::shared_ptr<YSSUsageRespMsgAppUsage>> records;
    // The callback captures records by reference, so this relies on the enumeration finishing
    // before the call returns.
    platform::appregistry::ApplicationWorkspace::defaultWorkspace().enumerateBundlesOfType(
        platform::appregistry::BundleKind::Installed, [&](const platform::appregistry::ApplicationProxy& app, bool&) {
            if (app.applicationType.value_or("") != platform::appregistry::kUserApplicationType) return;
            auto record = std::make_shared<YSSUsageRespMsgAppUsage>();
            // The list shares the record, so the fields set below show up in it although it is
            // added first.
            records.push_back(record);
            record->setBundleIdentifier(app.bundleIdentifier);
            if (app.localizedName) {
                record->setName(*app.localizedName);
            } else {
                kYSSLog.log("Could not resolve Localized App Name for bundle identifier: (%{public}s)", app.bundleIdentifier);
                record->setName(app.bundleIdentifier);
            }
            std::string version;
            // Sources are tried in order until one is not empty: the short version in the app's
            // own bundle, then the registry's short version, then its bundle version. If the
            // bundle cannot be opened, version stays empty and the registry's values decide; with
            // none of them, an empty version is sent.
            if (app.bundleURL)
                if (auto bundle = platform::bundle::Bundle::open(common::fs::hostPath(*app.bundleURL)))
                version = checkAndFixUpVersion(common::Value(localizedInfo(*bundle)).find(kShortVersionKey));
            if (version.empty() && app.shortVersionString) version = *app.shortVersionString;
            if (version.empty() && app.bundleVersion) version = *app.bundleVersion;
            record->setBundleVersion(version);
            record->setStaticSizeInBytes(app.staticDiskUsage.value_or(0));
            record->setDynamicSizeInBytes(app.dynamicDiskUsage.value_or(0));
            record->setSharedSizeInBytes(app.sharedDiskUsage.value_or(0));
        });
    return records;
}

// Fills only the media fields, in a response of its own that handleUsageReqMsg() merges into the
// reply. It blocks its thread while the photo sizes arrive by callback.
void YSSBraskServer::populateMedia(YSSUsageRespMsg& response) const {
    response.setMusicBundleIdentifier(std::string(kMusicBundleIdentifier));
    response.setPhotosBundleIdentifier(std::string(kPhotosBundleIdentifier));
    response.setPodcastsBundleIdentifier(std::string(kPodcastsBundleIdentifier));
    response.setSongsUsage(sizeOfDirectoryAtPath("/var/mobile/Media/Melodra_Control/") +
                           sizeOfDirectoryAtPath("/var/mobile/Media/Purchases/"));
    kYSSLog.log("Reporting song usage: (%llu)", static_cast<unsigned long long>(response.songsUsage()));
    std::uint64_t podcasts = sizeOfDirectoryAtPath("/var/mobile/Media/Podcasts/");
    // Podcast storage is the media directory plus the Cache directory of the one matching group
    // container: 300 bytes and 40 bytes are reported as 340. Without the app or the group, the
    // media directory stands alone.
    if (auto app = platform::appregistry::ApplicationWorkspace::defaultWorkspace().applicationProxyForIdentifier(kPodcastsBundleIdentifier))
        for (const auto& group : app->groupContainerURLs)
            if (group.groupIdentifier == kPodcastsGroup) podcasts += sizeOfDirectoryAtPath(group.path + "/Cache");
    response.setAudioPodcastsUsage(podcasts);
    kYSSLog.log("Reporting podcasts usage: (%llu)", static_cast<unsigned long long>(podcasts));

    // The photo callbacks run on their own serial queue, which the sizes are read back on.
    struct Photos {
        // Empty means that no usable size came, and the matching response field is then left unset
        // instead of being sent as 0.
        std::optional<std::uint64_t> cameraRoll, library, stream;
        std::uint32_t reported = 0;
    };
    // Both objects are shared with the callback, which may still run after the wait below has
    // timed out and this function has returned.
    auto photos = std::make_shared<Photos>();
    auto done = std::make_shared<platform::Semaphore>(0);
    const auto queue = platform::Queue::serial("");
    platform::photolibrary::getLibrarySizes(queue, kAllPhotoKinds, [photos, done](std::uint32_t kind, std::uint64_t size) {
        kYSSLog.log("Photo library size: (%llu) for kind: (%lu)", static_cast<unsigned long long>(size), static_cast<unsigned long>(kind));
        // Zero and the largest 64-bit value are not recorded as sizes, but their kind is still
        // marked as reported below, so they do not hold up the wait.
        if (size != 0 && size != UINT64_MAX) {
            if (kind == 1) photos->cameraRoll = size;
            // Kinds 2 and 4 are added into one figure, in whichever order they come: 5 and 7 give
            // 12.
            if (kind == 2 || kind == 4) photos->stream = photos->stream.value_or(0) + size;
            if (kind == 8) photos->library = size;
        }
        // Reports for 1, 2, 4 and 8 take the mask through 1, 3, 7 and 15, and 15 releases the
        // wait. A kind reported twice does not count for a missing one.
        photos->reported |= kind;
        if (photos->reported == kAllPhotoKinds) done->signal();
    });
    if (!done->waitFor(usageGatherTimeout())) kYSSLog.log("Photo library sizes incomplete after the gather time-out");
    // Going through the queue keeps a late callback from changing the sizes while they are copied.
    queue.sync([&] {
        if (photos->cameraRoll) response.setCameralRollUsage(*photos->cameraRoll);
        if (photos->library) response.setPhotoLibraryUsage(*photos->library);
        if (photos->stream) response.setVavudAzovadUsage(*photos->stream);
    });
}

// Adds up the lengths of regular files, not the blocks they occupy. The result of the walk is
// ignored, so a directory that cannot be walked contributes what was counted until then, or 0.
std::uint64_t YSSBraskServer::sizeOfDirectoryAtPath(const std::string& devicePath) {
    std::uint64_t total = 0;
    (void)common::fs::walkTree(common::fs::hostPath(devicePath), [&](const common::fs::WalkEntry& entry) {
        if (entry.kind == common::fs::WalkEntryKind::File) total += static_cast<std::uint64_t>(entry.status.st_size);
        return true;
    });
    return total;
}

}  // namespace tiklosystemsettingsd
