// The legacy side's purgeable space: the purgeable-space service may ask how much the daemon
// could free and ask it to free space; the daemon deletes its oldest photos, keeping 16, counts
// the photos kept off the device and resumes the sync once space has come back.

#include <cmath>

#include "common/core/Time.h"
#include "common/prefs/Preferences.h"
#include "daemons/tiklophotosd/YPTOLog.h"
#include "daemons/tiklophotosd/legacy/YPTOTikloSide.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Transaction.h"
#include "platform/purgeable/PurgeableCallbacks.h"

namespace tiklophotosd {

namespace photos = platform::photos;

namespace {

constexpr int kPurgeUrgency = 4;
constexpr std::size_t kPhotosAlwaysKept = 16;
constexpr std::uint64_t kBytesPerPurgedPhoto = 180000;
constexpr std::uint64_t kRequiredSpaceToResume = 220000;
constexpr double kResumeCheckDelay = 600;
constexpr auto kPurgeWait = std::chrono::seconds(120);

std::optional<common::prefs::Preferences> pressurePreferences() {
    auto preferences = common::prefs::Preferences::forDomain(kTikloPhotosPreferencesDomain);
    if (!preferences) return std::nullopt;
    return std::move(*preferences);
}

std::int64_t integerPreference(const char* key) {
    auto preferences = pressurePreferences();
    const auto value = preferences ? preferences->copyValue(key) : std::nullopt;
    if (!value) return 0;
    if (auto integer = value->asInt64()) return *integer;
    if (auto real = value->asDouble(); real && std::isfinite(*real)) return static_cast<std::int64_t>(*real);
    return 0;
}

bool libraryIsObtainable() { return photos::PhotoLibrary::shared().obtain().has_value(); }

std::uint64_t saturatingTimes5(std::uint64_t value) { return value > UINT64_MAX / 5 ? UINT64_MAX : value * 5; }

}  // namespace

std::optional<bool> shouldResumeSyncAfterPurge(double elapsed, std::uint64_t space, std::uint64_t maxDuring) {
    const std::uint64_t required = kRequiredSpaceToResume;
    // Space below what a photo needs never resumes in the rules that subtract it.
    const std::uint64_t spare = space >= required ? space - required : 0;
    if (elapsed > 3600) {
        const bool resume = space >= required;
        kSyncLog.log("shouldResumeSyncNow(%d) = currentAvailableSpace(%llu) >= additionalRequiredSpace(%llu)", resume ? 1 : 0,
                     static_cast<unsigned long long>(space), static_cast<unsigned long long>(required));
        return resume;
    }
    if (elapsed > 1800) {
        const bool resume = space >= required && spare > maxDuring;
        kSyncLog.log("shouldResumeSyncNow(%d) = currentAvailableSpace(%llu) - additionalRequiredSpace(%llu) > maxAvailableSpaceDuringPurge(%llu)",
                     resume ? 1 : 0, static_cast<unsigned long long>(space), static_cast<unsigned long long>(required),
                     static_cast<unsigned long long>(maxDuring));
        return resume;
    }
    if (elapsed > 900) {
        const std::uint64_t bound = saturatingTimes5(maxDuring);
        const bool resume = space >= required && spare > bound;
        kSyncLog.log("shouldResumeSyncNow(%d) = currentAvailableSpace(%llu) - additionalRequiredSpace(%llu) > maxAvailableSpaceDuringPurge*5(%llu)",
                     resume ? 1 : 0, static_cast<unsigned long long>(space), static_cast<unsigned long long>(required),
                     static_cast<unsigned long long>(bound));
        return resume;
    }
    return std::nullopt;
}

void YPTOTikloSide::configureSarnex() {
    std::weak_ptr<YPTOTikloSide> weak = self();
    // The service calls on its own thread; the work runs on the queue, the answer waits for it.
    auto amount = [weak](int urgency, const common::Dictionary& info) -> std::optional<common::Dictionary> {
        kSyncLog.log("Begin purgeable for urgency %d info %@", urgency, common::Value(info).description());
        std::uint64_t answer = 0;
        auto strong = weak.lock();
        if (strong && urgency == kPurgeUrgency && libraryIsObtainable()) {
            auto done = std::make_shared<platform::Semaphore>(0);
            auto result = std::make_shared<std::atomic<std::uint64_t>>(0);
            strong->calculateMaxSlimDownAmount([done, result](std::uint64_t bytes) {
                *result = bytes;
                done->signal();
            });
            if (!done->waitFor(kPurgeWait)) kSyncLog.error("The purgeable amount did not come within %lld s", static_cast<long long>(kPurgeWait.count()));
            answer = *result;
        }
        kSyncLog.log("Purgeable returning amount %lld", static_cast<long long>(answer));
        common::Dictionary reply{{platform::purgeable::kAmountKey, static_cast<std::int64_t>(std::min<std::uint64_t>(answer, INT64_MAX))}};
        if (auto volume = info.find(platform::purgeable::kVolumeKey); volume != info.end()) reply[platform::purgeable::kVolumeKey] = volume->second;
        return reply;
    };
    auto purge = [weak](int urgency, const common::Dictionary& info) -> std::optional<common::Dictionary> {
        const common::Value request(info);
        const std::int64_t requested = request.find(platform::purgeable::kAmountKey) ? request.find(platform::purgeable::kAmountKey)->asInt64().value_or(0) : 0;
        kSyncLog.log("Beginning purge for amount %lld urgency %d", static_cast<long long>(requested), urgency);
        std::uint64_t actual = 0;
        auto strong = weak.lock();
        if (strong && urgency == kPurgeUrgency && libraryIsObtainable()) {
            auto done = std::make_shared<platform::Semaphore>(0);
            auto result = std::make_shared<std::atomic<std::uint64_t>>(0);
            strong->slimDownByAmount(requested > 0 ? static_cast<std::uint64_t>(requested) : 0, [done, result](std::uint64_t bytes) {
                *result = bytes;
                done->signal();
            });
            if (!done->waitFor(kPurgeWait)) kSyncLog.error("The purge did not end within %lld s", static_cast<long long>(kPurgeWait.count()));
            actual = *result;
        }
        kSyncLog.log("Purge returning actualAmount %lld", static_cast<long long>(actual));
        if (strong) strong->onQueue([](YPTOTikloSide& self) { self.scheduleSarnexTimeoutFromPurge(true); });
        common::Dictionary reply{{platform::purgeable::kAmountKey, static_cast<std::int64_t>(std::min<std::uint64_t>(actual, INT64_MAX))}};
        if (auto volume = info.find(platform::purgeable::kVolumeKey); volume != info.end()) reply[platform::purgeable::kVolumeKey] = volume->second;
        return reply;
    };
    auto cancel = [](int, const common::Dictionary&) -> std::optional<common::Dictionary> {
        kSyncLog.log("Cancel purge. (Can't actually cancel anything)");
        return std::nullopt;
    };
    auto periodic = [](int, const common::Dictionary&) -> std::optional<common::Dictionary> {
        kSyncLog.log("Periodic purge. Doing nothing.");
        return std::nullopt;
    };
    auto notification = [weak](int, const common::Dictionary& info) -> std::optional<common::Dictionary> {
        kSyncLog.log("Sarnex notification %@", common::Value(info).description());
        const common::Value told(info);
        if (told.boolAt(platform::purgeable::kCacheEnabledKey).value_or(false))
            if (auto strong = weak.lock()) strong->freeSpaceSignificantlyImproved();
        return std::nullopt;
    };
    auto registered = platform::purgeable::registerCallbacks(kSarnexServiceName, {amount, purge, cancel, periodic, notification});
    if (!registered) {
        kSyncLog.error("Could not register with the purgeable-space service: %@", registered.error());
        return;
    }
    sarnexRegistration_ = std::move(*registered);
}

void YPTOTikloSide::calculateMaxSlimDownAmount(std::function<void(std::uint64_t)> completion) {
    onQueue([completion = std::move(completion)](YPTOTikloSide&) {
        auto fetched = photos::PhotoLibrary::shared().fetchAssets({.mediaType = photos::MediaType::Image});
        const std::size_t count = fetched ? fetched->count() : 0;
        const std::uint64_t amount = count > kPhotosAlwaysKept ? (count - kPhotosAlwaysKept) * kBytesPerPurgedPhoto : 0;
        if (!completion) return;
        auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
        platform::Queue::global().async([completion, amount, transaction] { completion(amount); });
    });
}

void YPTOTikloSide::slimDownByAmount(std::uint64_t bytes, std::function<void(std::uint64_t)> completion) {
    onQueue([bytes, completion = std::move(completion)](YPTOTikloSide& self) {
        kSyncLog.log("slim down by %llu", static_cast<unsigned long long>(bytes));
        auto fetched = photos::PhotoLibrary::shared().fetchAssets(
            {.mediaType = photos::MediaType::Image, .sortDescriptors = {{photos::SortKey::CreationDate, true}}});
        const auto assets = fetched ? fetched->objects() : std::vector<std::shared_ptr<const photos::Asset>>{};
        const std::size_t n = assets.size();
        const std::uint64_t before = YPTOPhotoLibrarySize();
        if (n < kPhotosAlwaysKept)
            kSyncLog.error("We need to slim down, but we are already under %tu photos (have %tu), so not doing anything", kPhotosAlwaysKept, n);
        const double wanted = std::round(static_cast<double>(bytes) / static_cast<double>(kBytesPerPurgedPhoto));
        const std::int64_t k = std::min<std::int64_t>(static_cast<std::int64_t>(std::min(wanted, 9.0e18)),
                                                      static_cast<std::int64_t>(n) - static_cast<std::int64_t>(kPhotosAlwaysKept));
        const std::size_t count = k > 0 ? static_cast<std::size_t>(k) : 0;
        kSyncLog.log("Would need to delete %.0f photos to get under amount, library has %tu photos. Will actually delete %tu photos.", wanted, n, count);
        std::uint64_t freed = 0;
        if (count > 0) {
            std::int64_t missing = static_cast<std::int64_t>(count);
            if (self.syncProgress_) {
                kSyncLog.log("Cancelling in progress sync.");
                missing += static_cast<std::int64_t>(self.syncProgress_->remainingDownloadCount() + self.syncProgress_->pendingDownloadCount());
                self.syncProgress_.reset();
                self.writeSyncProgressFile();
                self.reportOnProgress();
                self.legacyCenter_->dropExtantMessages();
            }
            missing += integerPreference(kDiskPressureMissingCountKey);
            self.updateDiskPressureWithCount(missing);
            const std::vector<std::shared_ptr<const photos::Asset>> oldest(assets.begin(), assets.begin() + static_cast<std::ptrdiff_t>(count));
            if (auto deleted = photos::PhotoLibrary::shared().performChangesAndWait([&](photos::ChangeRequests& changes) { changes.deleteAssets(oldest); });
                !deleted)
                kSyncLog.error("Failed to delete %tu assets: %@", count, deleted.error());
            self.updateLaunchInfo();
            const std::uint64_t after = YPTOPhotoLibrarySize();
            freed = before > after ? before - after : 0;
        }
        if (!completion) return;
        auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
        platform::Queue::global().async([completion, freed, transaction] { completion(freed); });
    });
}

void YPTOTikloSide::scheduleSarnexTimeoutFromPurge(bool fromPurge) {
    legacyChecker_->assertCurrent();
    resumeCheckTimer_.cancel();
    const std::int64_t missing = integerPreference(kDiskPressureMissingCountKey);
    if (missing <= 0) {
        kSyncLog.log("No missing photos");
        return;
    }
    const double now = common::now().seconds;
    double last = 0;
    if (fromPurge) {
        auto preferences = pressurePreferences();
        if (preferences) {
            (void)preferences->setValue(kLastSarnexPurgeTimeKey, now);
            const std::uint64_t space = YPTOCacheableSpace();
            const auto stored = static_cast<std::uint64_t>(integerPreference(kMaxAvailableSpaceDuringPurgeKey));
            if (stored < space) (void)preferences->setValue(kMaxAvailableSpaceDuringPurgeKey, common::Value::uint64(space));
            (void)preferences->synchronize();
        }
        last = now;
    } else {
        last = static_cast<double>(integerPreference(kLastSarnexPurgeTimeKey));
        if (last == 0) {
            kSyncLog.log("No purge has happened");
            return;
        }
    }
    const double delay = std::max(now, last + kResumeCheckDelay) - now;
    armResumeCheck(delay);
    kSyncLog.log("Will attempt to resume sync for %ld missing photos in %f seconds.", static_cast<long>(missing), delay);
}

void YPTOTikloSide::armResumeCheck(double seconds) {
    resumeCheckTimer_.cancel();
    resumeCheckTimer_ = platform::Timer(queue(), platform::Clock::Wall);
    std::weak_ptr<YPTOTikloSide> weak = self();
    resumeCheckTimer_.setHandler([weak] {
        if (auto strong = weak.lock()) strong->attemptToResumeSyncAfterDiskPressure();
    });
    resumeCheckTimer_.schedule(platform::Deadline::after(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)),
                                                         platform::Clock::Wall),
                               platform::Duration::zero(), std::chrono::seconds(1));
    resumeCheckTimer_.activate();
}

void YPTOTikloSide::attemptToResumeSyncAfterDiskPressure() {
    legacyChecker_->assertCurrent();
    resumeCheckTimer_.cancel();
    const std::int64_t missing = integerPreference(kDiskPressureMissingCountKey);
    if (missing <= 0) {
        kSyncLog.log("No missing photos, aborting attempt to resume sync.");
        return;
    }
    const double elapsed = common::now().seconds - static_cast<double>(integerPreference(kLastSarnexPurgeTimeKey));
    const std::uint64_t space = YPTOCacheableSpace();
    const std::int64_t maxDuring = integerPreference(kMaxAvailableSpaceDuringPurgeKey);
    const auto resume = shouldResumeSyncAfterPurge(elapsed, space, maxDuring > 0 ? static_cast<std::uint64_t>(maxDuring) : 0);
    if (resume && *resume) {
        kSyncLog.log("Will resume sync for %ld missing photos.", static_cast<long>(missing));
        doSync();
        return;
    }
    armResumeCheck(kResumeCheckDelay);
    kSyncLog.log("Will attempt to resume sync for %ld missing photos (again) in %f seconds.", static_cast<long>(missing), kResumeCheckDelay);
}

void YPTOTikloSide::freeSpaceSignificantlyImproved() {
    onQueue([](YPTOTikloSide& self) {
        const std::int64_t missing = integerPreference(kDiskPressureMissingCountKey);
        if (missing <= 0) return;
        kSyncLog.log("Will be scheduling a sync in order to restore %ld missing photos", static_cast<long>(missing));
        self.doSync();
    });
}

}  // namespace tiklophotosd
