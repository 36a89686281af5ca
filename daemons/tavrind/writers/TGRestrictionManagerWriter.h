#pragma once
// The one component that changes restrictions and settings. It keeps every source of
// restrictions (profile restrictions of the system and the user; client truths, per client
// UUID, of the system and the user), has the framework combine them, keeps the user's settings
// and recomputes the effective user settings from both; it writes every store when it changes
// and announces each change. All state lives on its serial member queue; public operations
// enter it synchronously unless they say otherwise.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::ipc {
class ScopedTransaction;
}

namespace tavrind {

struct RestrictionChanges {
    bool restrictionsChanged = false;
    bool effectiveSettingsChanged = false;
    bool recomputedNag = false;
    // That nag attempt's place among all of them (recordNagAttempt).
    std::uint64_t nagAttempt = 0;
};

// One client truth to set (empty restrictions clear it).
struct ClientTruth {
    const common::Dictionary* restrictions = nullptr;
    const common::Array* appsAndOptions = nullptr;
    bool system = true;
    const std::string* clientType = nullptr;
    const std::string* clientUUID = nullptr;
    const std::string* localizedClientDescription = nullptr;
    const std::string* localizedWarning = nullptr;
    bool shouldRecomputeNag = true;
    // The signing identifier of the requesting process, stored with the truth; a truth another
    // owner set changes only when `mayReplaceOthers`.
    std::optional<std::string> owner;
    bool mayReplaceOthers = true;
};

class TGRestrictionManagerWriter {
public:
    static TGRestrictionManagerWriter& sharedManager();

    // A truth without a client UUID fails without an error object.
    struct Outcome {
        bool success = false;
        RestrictionChanges changes;
        std::optional<common::Error> error;
    };
    Outcome setClientRestrictions(const ClientTruth& truth);
    // Replaces every system client truth at once (the user's stay) and recomputes, then the nag;
    // a combination that fails changes nothing.
    common::Result<RestrictionChanges> setAllClientRestrictions(const common::Dictionary& system);
    // Both stores' profile restrictions, each a map from profile identifier to that profile's
    // restrictions; a combination that fails changes nothing.
    common::Result<RestrictionChanges> setSystemProfileRestrictions(const common::Dictionary& system, const common::Dictionary& user);
    // The restrictions those profile restrictions would give with the current client truths,
    // changing nothing.
    common::Result<common::Dictionary> restrictionsWithProfileRestrictions(const common::Dictionary& system, const common::Dictionary& user) const;
    void setUserInfo(const common::Dictionary* userInfo, const std::string* clientUUID);
    void recomputeUserRestrictionsAndEffectiveUserSettings();

    // Merges the parameters into the system and/or user settings (or a configuration's
    // namespaced settings), commits, recomputes; whether the effective settings changed.
    bool setParametersForSettingsByType(const common::Dictionary& parameters, const std::string* configurationUUID, bool toSystem,
                                        bool toUser, const std::string* passcode);
    bool setBoolValue(bool value, bool ask, std::string_view setting);
    bool setValue(common::Value value, std::string_view setting);
    // The system user settings' value of a value setting; none when unset.
    std::optional<common::Value> valueSetting(std::string_view setting) const;
    // Asynchronous on the member queue.
    void removeBoolSetting(std::string_view setting);
    void removeValueSetting(std::string_view setting);
    void resetAllSettingsToDefaults();

    // Rewrites the passcode-requirement (nag) record from the current passcode's compliance and
    // marks each system client truth compliant or not; false, doing nothing, while the device is
    // locked. `attempt`, when given, gets the attempt's place among all attempts, taken on the
    // member queue where each one reads the restrictions.
    bool recomputeNagMetadata(std::uint64_t* attempt = nullptr);
    // Runs `record` (the result's outstanding-nag marker) on the member queue unless a later
    // attempt's result is recorded already: an attempt that read the restrictions before a truth
    // came cannot undo the marker that truth's locked attempt left, whichever finishes last.
    void recordNagAttempt(std::uint64_t attempt, const std::function<void()>& record);
    // The wearer saw the compliance message: the date of the last lock goes into the nag record
    // when there is one and a date is given.
    void notifyHaveSeenComplianceMessage(const std::optional<common::Date>& lastLockDate);

    // Drops the client truths of clients their type's loader no longer lists (every truth of a
    // type without a loader, and every untyped one); types marked never-orphan-check keep theirs.
    // Returns whether the nag recompute that follows ran.
    bool removeOrphanedClientRestrictions();
    std::set<std::string> orphanedClientUUIDsForClientRestrictionDictionary(const common::Dictionary& clientRestrictions) const;
    void notifyClientsToRecomputeCompliance() const;

    // The restrictions that keep the device to the apps of an enforced app-lock list (read once).
    static const common::Dictionary& enforcedAppWhitelistRestrictions();

    common::Dictionary restrictions() const;
    common::Dictionary effectiveUserSettings() const;
    common::Dictionary systemUserSettings() const;
    common::Dictionary systemProfileRestrictions() const;
    common::Dictionary userProfileRestrictions() const;
    common::Dictionary systemClientRestrictions() const;
    common::Dictionary userClientRestrictions() const;
    pid_t senderPID() const;
    void setSenderPID(pid_t pid);

private:
    TGRestrictionManagerWriter();
    // A copy of one of the stored dictionaries, taken on the member queue.
    common::Dictionary copyOf(const common::Dictionary& state) const;
    RestrictionChanges memberQueueSetClientRestrictions(const common::Dictionary& system, const common::Dictionary& user,
                                                        std::optional<common::Error>& error);
    // Recomputes and writes the effective settings; the caller announces them after any
    // restriction change, so restriction notices come first.
    bool memberQueueRecomputeEffectiveUserSettings(const std::string* passcode);
    bool memberQueueRecomputeAndAnnounce(const std::string* passcode);
    // After the combined restrictions changed from `oldRestrictions`: the recompute, then the
    // side effects that follow restrictions themselves (the recompute applied those of settings).
    bool memberQueueRecomputeAfterRestrictionChange(const common::Dictionary& oldRestrictions);
    // The web content filter's configuration and notices, when a setting it reads changed.
    void memberQueueRecomputeWebContentFilter(const common::Dictionary& oldEffectiveUserSettings) const;
    common::Dictionary memberQueueNewUserSettings(const common::Dictionary& parameters, const common::Dictionary& current) const;
    void memberQueueCommitRestrictionsToDisk();
    // The optional nag's message: the first client the passcode falls short of, and how many more.
    std::string memberQueueNagMessage(const std::optional<common::Dictionary>& characteristics) const;
    void memberQueueUpdateClientCompliance(const std::optional<common::Dictionary>& characteristics);
    void memberQueueCommitClientRestrictionsToDisk();
    void memberQueueCommitUserSettingsToDisk();
    void memberQueueCommitEffectiveUserSettingsToDisk();
    // Writes the store at `devicePath` from the current state, with every store whose earlier
    // write failed. A store that does not write stays dirty: it is written again at the next
    // commit and on a timer, under a transaction, so the daemon does not end before it is on disk.
    void memberQueueWriteStore(const char* devicePath);
    void memberQueueWriteDirtyStores();
    const common::Dictionary& memberQueueStateOfStore(const std::string& devicePath) const;
    void sendEffectiveSettingsChangedNotification() const;
    std::uint64_t takeNagAttempt();

    platform::Queue memberQueue_;
    pid_t senderPID_;
    common::Dictionary restrictions_;
    common::Dictionary systemProfileRestrictions_;
    common::Dictionary userProfileRestrictions_;
    common::Dictionary systemClientRestrictions_;
    common::Dictionary userClientRestrictions_;
    common::Dictionary systemUserSettings_;
    common::Dictionary systemNamespacedUserSettings_;
    common::Dictionary userUserSettings_;
    common::Dictionary userNamespacedUserSettings_;
    common::Dictionary effectiveUserSettings_;
    // The part of the effective settings every process may read.
    common::Dictionary publicEffectiveUserSettings_;
    std::set<std::string> dirtyStores_;
    std::unique_ptr<platform::ipc::ScopedTransaction> dirtyTransaction_;
    bool retryScheduled_ = false;
    std::chrono::seconds retryDelay_;
    // Nag attempts numbered so far, and the latest one whose result is recorded.
    std::uint64_t nagAttempts_ = 0;
    std::uint64_t recordedNagAttempt_ = 0;
};

}  // namespace tavrind
