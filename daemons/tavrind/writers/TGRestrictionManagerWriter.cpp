/*
 * Holds the restriction and settings stores in memory, mirrors them to files and derives each
 * layer from the one before. Profile and client restrictions combine into the current
 * restrictions, which are applied to the user settings to give the effective settings; these then
 * go to other subsystems. One serial queue guards the shared state. Methods with memberQueue in
 * their name expect to run on it already, and entering it again with sync from there would
 * deadlock. Stores are written before their change is announced, so that a listener that reacts
 * finds the new file.
 */
#include "daemons/tavrind/writers/TGRestrictionManagerWriter.h"

#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/log/Signpost.h"
#include "common/prefs/ChangeHooks.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"
#include "daemons/tavrind/writers/TGClientTypeLoaders.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "daemons/tavrind/writers/TGPasscodeManagerWriter.h"
#include "platform/ipc/Transaction.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/profiles/DeviceCapabilities.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/PasscodeCharacteristics.h"
#include "platform/profiles/PayloadPaths.h"
#include "daemons/tavrind/writers/TGServerSideHacks.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/RestrictionManager.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/StorePaths.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

// A change in any of these posts the one keyboard notification.
constexpr std::string_view kKeyboardFeatures[] = {profiles::kFeaturePredictiveKeyboardAllowed, profiles::kFeatureKeyboardShortcutsAllowed,
                                                  profiles::kFeatureSpellCheckAllowed,         profiles::kFeatureAutoCorrectionAllowed,
                                                  profiles::kFeatureSmartPunctuationAllowed,   profiles::kFeatureDictationAllowed};

// A store that failed to write is tried again after this, the wait doubling up to the longest.
constexpr std::chrono::seconds kFirstRetryDelay{1};
constexpr std::chrono::seconds kLongestRetryDelay{60};

// A change in any of these posts the one news notification.
constexpr std::string_view kNewsFeatures[] = {"TGFeatureNewsAllowed", "TGFeatureNewsTodayAllowed", "TGFeatureIstremNewsAllowed"};

// Other apps ask the global preferences, not this store, what media they may show.
void applyMediaRatingsForOtherApps(const Dictionary& effective) {
    constexpr std::string_view kGlobalDomain = ".GlobalPreferences";
    // Only state 2 turns these answers to false; any other state, including that of a feature
    // nobody restricted, leaves them true.
    Dictionary global{
        {"TGExplicitBooksAllowedThirdPartyQuery", profiles::restrictedBoolState(effective, "TGFeatureBookstoreEroticaAllowed") != 2},
        {"TGExplicitMusicPodcastsAllowedThirdPartyQuery", profiles::restrictedBoolState(effective, "TGFeatureExplicitContentAllowed") != 2}};
    std::vector<std::string> absent;
    for (const auto& [feature, key] : {std::pair{"TGFeatureMaximumAppsRating", "TGMaximumAppsRatingThirdPartyQuery"},
                                       std::pair{"TGFeatureMaximumMoviesRating", "TGMaximumMoviesRatingThirdPartyQuery"},
                                       std::pair{"TGFeatureMaximumTVShowsRating", "TGMaximumTVShowsRatingThirdPartyQuery"}}) {
        // A rating without a value is collected for removal instead of being skipped, or the limit
        // of an earlier restriction would stay in the global preferences.
        if (auto rating = profiles::restrictedValue(effective, feature)) global[key] = *rating;
        else absent.emplace_back(key);
    }
    TGNewDefaultsPayloadHandler::addDefaults(global, std::string(kGlobalDomain));
    if (!absent.empty()) TGNewDefaultsPayloadHandler::removeDefaults(absent, std::string(kGlobalDomain));
    // Comes after both the additions and the removals, because apps that react read the domain at
    // that moment.
    common::prefs::announceChange(kGlobalDomain);
}

bool boolChanged(const Dictionary& a, const Dictionary& b, std::string_view feature) {
    return profiles::restrictedBoolState(a, feature) != profiles::restrictedBoolState(b, feature);
}

// The app lock's list or one of its switches, which the allowed apps' options depend on.
bool appLockChanged(const Dictionary& a, const Dictionary& b) {
    return profiles::featureValues(a, profiles::Category::Intersection, profiles::kFeatureAppLockBundleIDs) !=
               profiles::featureValues(b, profiles::Category::Intersection, profiles::kFeatureAppLockBundleIDs) ||
           boolChanged(a, b, profiles::kFeatureAppLockMultipleAppsAllowed) || boolChanged(a, b, profiles::kFeatureAppLockAccessWithoutPasscodeAllowed) ||
           boolChanged(a, b, profiles::kFeatureAppLockGrantSupervisorAccessForced);
}

// The lists a restriction names; one only the user chose enforces nothing.
bool enforcesAppWhitelist(profiles::AppWhitelistState state) {
    using enum profiles::AppWhitelistState;
    return state == Enforced || state == EnforcedMultipleApps || state == EnforcedWithoutPasscode;
}

// The restriction-changed notification, then the passcode policy's when that changed too.
void announceRestrictionChange(const Dictionary& oldRestrictions, const Dictionary& newRestrictions) {
    sendNotification(profiles::kRestrictionChangedNotification);
    TGPasscodeManagerWriter::sendPasscodeRestrictionChangeNotificationIfNeeded(oldRestrictions, newRestrictions);
}

// Null for a missing key and for a value that is no dictionary. The result points into d, so it
// must not be used after d is changed or gone.
const Dictionary* dictionaryAt(const Dictionary& d, const std::string& key) {
    auto it = d.find(key);
    return it == d.end() ? nullptr : it->second.dictionary();
}

// One store's profile restrictions (profile identifier -> its restrictions), combined.
common::Result<Dictionary> combinedProfileRestrictions(const Dictionary& byProfile) {
    // An entry that is no dictionary is skipped. The profile identifiers play no part in the
    // combination, only the restrictions under them do.
    std::vector<Dictionary> sources;
    for (const auto& [identifier, restrictions] : byProfile)
        if (const Dictionary* d = restrictions.dictionary()) sources.push_back(*d);
    return profiles::combineRestrictionDictionaries(sources);
}

// The framework's combination with both stores' profile restrictions given per profile.
common::Result<profiles::CombinedRestrictions> combine(const Dictionary& current, const Dictionary& systemByProfile, const Dictionary& userByProfile,
                                                       const Dictionary& systemClients, const Dictionary& userClients) {
    // Each store's profiles are first combined among themselves, and a failure in either ends the
    // call before the clients' restrictions are looked at.
    TRY_ASSIGN(const Dictionary system, combinedProfileRestrictions(systemByProfile));
    TRY_ASSIGN(const Dictionary user, combinedProfileRestrictions(userByProfile));
    return profiles::restrictionsWithCurrentRestrictions(current, system, user, systemClients, userClients);
}

}  // namespace

TGRestrictionManagerWriter& TGRestrictionManagerWriter::sharedManager() {
    // Never deleted: queued blocks and the retry timer hold a bare this pointer, which must stay
    // valid for the life of the process.
    static TGRestrictionManagerWriter* const writer = new TGRestrictionManagerWriter;
    return *writer;
}

// Loads every store from its file except the public effective settings, which are derived from the
// full ones. Members are initialised in the order of their declaration, so effectiveUserSettings_
// has to be declared before publicEffectiveUserSettings_. Until setSenderPID is called, the
// daemon's own process counts as the sender.
TGRestrictionManagerWriter::TGRestrictionManagerWriter()
    : memberQueue_(platform::Queue::serial("TGRestrictionManagerWriter member queue")),
      senderPID_(::getpid()),
      restrictions_(readDictionaryFile(profiles::kRestrictionsFilePath)),
      systemProfileRestrictions_(readDictionaryFile(profiles::kSystemProfileRestrictionsFilePath)),
      userProfileRestrictions_(readDictionaryFile(profiles::kUserProfileRestrictionsFilePath)),
      systemClientRestrictions_(readDictionaryFile(profiles::kSystemClientRestrictionsFilePath)),
      userClientRestrictions_(readDictionaryFile(profiles::kUserClientRestrictionsFilePath)),
      systemUserSettings_(readDictionaryFile(profiles::kSystemUserSettingsFilePath)),
      systemNamespacedUserSettings_(readDictionaryFile(profiles::kSystemNamespacedUserSettingsFilePath)),
      userUserSettings_(readDictionaryFile(profiles::kUserUserSettingsFilePath)),
      userNamespacedUserSettings_(readDictionaryFile(profiles::kUserNamespacedUserSettingsFilePath)),
      effectiveUserSettings_(readDictionaryFile(profiles::kEffectiveUserSettingsFilePath)),
      publicEffectiveUserSettings_(profiles::filterUserSettingsForPublicUse(effectiveUserSettings_)),
      retryDelay_(kFirstRetryDelay) {}

// Waits for the queue, so code that already runs on it must read senderPID_ directly, as
// sendEffectiveSettingsChangedNotification does.
pid_t TGRestrictionManagerWriter::senderPID() const {
    pid_t pid = 0;
    memberQueue_.sync([&] { pid = senderPID_; });
    return pid;
}
void TGRestrictionManagerWriter::setSenderPID(pid_t pid) {
    memberQueue_.sync([&] { senderPID_ = pid; });
}

// Read from its file on first use and kept for the life of the process; a later change of the file
// is not noticed.
const Dictionary& TGRestrictionManagerWriter::enforcedAppWhitelistRestrictions() {
    static const Dictionary* const enforced = new Dictionary(readDictionaryFile(profiles::kEnforcedAppWhitelistRestrictionsFilePath));
    return *enforced;
}

// The argument refers to a member, but its contents are read only inside the block. The caller
// gets a snapshot that later changes do not affect.
Dictionary TGRestrictionManagerWriter::copyOf(const Dictionary& state) const {
    Dictionary copy;
    memberQueue_.sync([&] { copy = state; });
    return copy;
}

Dictionary TGRestrictionManagerWriter::restrictions() const { return copyOf(restrictions_); }
Dictionary TGRestrictionManagerWriter::effectiveUserSettings() const { return copyOf(effectiveUserSettings_); }
Dictionary TGRestrictionManagerWriter::systemUserSettings() const { return copyOf(systemUserSettings_); }
Dictionary TGRestrictionManagerWriter::systemProfileRestrictions() const { return copyOf(systemProfileRestrictions_); }
Dictionary TGRestrictionManagerWriter::userProfileRestrictions() const { return copyOf(userProfileRestrictions_); }
Dictionary TGRestrictionManagerWriter::systemClientRestrictions() const { return copyOf(systemClientRestrictions_); }
Dictionary TGRestrictionManagerWriter::userClientRestrictions() const { return copyOf(userClientRestrictions_); }

TGRestrictionManagerWriter::Outcome TGRestrictionManagerWriter::setClientRestrictions(const ClientTruth& truth) {
    kGeneralLog.debug("Setting client truth %@ for client %{public}@", truth.restrictions ? Value(*truth.restrictions) : Value(),
                      truth.clientUUID ? *truth.clientUUID : std::string("(null)"));
    Outcome outcome;
    // Without a client UUID there is nothing to store under, so the outcome carries no more than a
    // fresh nag attempt number.
    if (!truth.clientUUID) {
        outcome.changes.nagAttempt = takeNagAttempt();
        return outcome;
    }
    // A return in this block leaves only the block. The nag step after it therefore runs for a
    // refused or unchanged truth as well.
    memberQueue_.sync([&] {
        // A missing truth is treated as an empty one, which further down means removing the
        // client's entry.
        const Dictionary processed = truth.restrictions ? *truth.restrictions : Dictionary{};
        // A truth the device cannot meet is refused, naming the client.
        const std::string client = truth.localizedClientDescription ? *truth.localizedClientDescription : std::string();
        if (auto capable = profiles::validateCapabilitiesRequiredByRestrictions(
                processed, profiles::appendDeviceName("ENCRYPTION_POLICY_CLIENT_FAILURE_TEXT_"), {Value(client)});
            !capable) {
            outcome.error = capable.error();
            return;
        }
        Dictionary& store = truth.system ? systemClientRestrictions_ : userClientRestrictions_;
        auto found = store.find(*truth.clientUUID);
        // An entry that is no dictionary is treated as if the client had none.
        const Value* stored = found == store.end() || !found->second.dictionary() ? nullptr : &found->second;
        const Value* storedTruthValue = stored ? stored->find(profiles::kClientRestrictionsTruth) : nullptr;
        const Dictionary* storedTruth = storedTruthValue ? storedTruthValue->dictionary() : nullptr;
        const std::string* storedType = stored ? stored->stringAt(profiles::kClientRestrictionsType) : nullptr;
        // Two missing types count as the same; one missing and one given do not.
        const bool sameType = (!storedType && !truth.clientType) || (storedType && truth.clientType && *storedType == *truth.clientType);
        // Truth and type alone decide whether anything changed. If both match, the call succeeds
        // at once, with no write, no combination and no notification, and before ownership is
        // looked at.
        if (equalDictionaries(storedTruth, &processed) && sameType) {
            outcome.success = true;
            return;
        }
        // Removing a client that was never stored succeeds without touching the files.
        if (!storedTruth && !storedType && processed.empty()) {
            outcome.success = true;
            return;
        }
        const std::string* storedOwner = stored ? stored->stringAt(profiles::kClientRestrictionsOwner) : nullptr;
        // An entry without an owner can be replaced by any caller. One owned by A can be replaced
        // by A or by a caller with mayReplaceOthers; a caller that names no owner is refused.
        if (storedOwner && !truth.mayReplaceOthers && (!truth.owner || *truth.owner != *storedOwner)) {
            outcome.error = profiles::errorWithDomain(profiles::kXPCErrorDomain, profiles::kXPCErrorLacksEntitlement,
                                                      "XPC_ERROR_LACKS_ENTITLEMENT_CODE", {Value(std::string(profiles::kMasterEntitlement))});
            return;
        }
        // The change is made on copies, because memberQueueSetClientRestrictions adopts them only
        // if they combine, and it compares them with the members to see whether a truth changed.
        Dictionary system = systemClientRestrictions_, user = userClientRestrictions_;
        Dictionary& into = truth.system ? system : user;
        if (!processed.empty()) {
            // The entry is built from scratch, so the user info and the compliance flag of the
            // previous one are gone until they are set again.
            Dictionary entry{{std::string(profiles::kClientRestrictionsTruth), processed}};
            if (truth.clientType) entry[std::string(profiles::kClientRestrictionsType)] = *truth.clientType;
            if (truth.localizedClientDescription)
                entry[std::string(profiles::kClientRestrictionsLocalizedClientDescription)] = *truth.localizedClientDescription;
            if (truth.localizedWarning) entry[std::string(profiles::kClientRestrictionsLocalizedWarning)] = *truth.localizedWarning;
            if (truth.appsAndOptions) entry[std::string(profiles::kClientRestrictionsAppsAndOptions)] = *truth.appsAndOptions;
            if (truth.owner) entry[std::string(profiles::kClientRestrictionsOwner)] = *truth.owner;
            into[*truth.clientUUID] = Value(std::move(entry));
        } else {
            // An empty truth is never stored; it deletes the client instead.
            into.erase(*truth.clientUUID);
        }
        outcome.changes = memberQueueSetClientRestrictions(system, user, outcome.error);
        outcome.success = !outcome.error;
    });
    // Runs outside the block because recomputeNagMetadata enters the queue itself. Either branch
    // fills in an attempt number, so recordNagAttempt can put this outcome in order with others.
    if (truth.shouldRecomputeNag) outcome.changes.recomputedNag = recomputeNagMetadata(&outcome.changes.nagAttempt);
    else outcome.changes.nagAttempt = takeNagAttempt();
    return outcome;
}

common::Result<RestrictionChanges> TGRestrictionManagerWriter::setAllClientRestrictions(const Dictionary& system) {
    common::Result<RestrictionChanges> result = RestrictionChanges{};
    memberQueue_.sync([&] {
        std::optional<common::Error> error;
        // Only the system clients are replaced; the user clients are passed back as they are.
        const RestrictionChanges changes = memberQueueSetClientRestrictions(system, userClientRestrictions_, error);
        if (error) result = common::Unexpected(*error);
        else result = changes;
    });
    // Done even when the combination failed. The flag can only be recorded on a successful result,
    // since an error has no place for it.
    const bool recomputedNag = recomputeNagMetadata();
    if (result) result->recomputedNag = recomputedNag;
    return result;
}

void TGRestrictionManagerWriter::notifyHaveSeenComplianceMessage(const std::optional<common::Date>& lastLockDate) {
    memberQueue_.sync([&] {
        std::error_code ec;
        // Only a nag that is already on file gets the date; with no file there is no message that
        // could have been seen, and none is created. An error while looking for the file counts as
        // no file.
        if (!lastLockDate || !std::filesystem::exists(common::fs::hostPath(kNagUIMetaFilePath), ec)) return;
        Dictionary meta = readDictionaryFile(kNagUIMetaFilePath);
        meta[std::string(profiles::kNagMetaLastLockDateKey)] = *lastLockDate;
        writeToXmlFile(meta, kNagUIMetaFilePath);
    });
}

RestrictionChanges TGRestrictionManagerWriter::memberQueueSetClientRestrictions(const Dictionary& system, const Dictionary& user,
                                                                                std::optional<common::Error>& error) {
    RestrictionChanges changes;
    // The combination comes first. If it fails, neither the members nor the files have been
    // touched.
    auto combined = combine(restrictions_, systemProfileRestrictions_, userProfileRestrictions_, system, user);
    if (!combined) {
        error = combined.error();
        return changes;
    }
    // Must be worked out before the two assignments below, after which both sides would be equal.
    const bool truthChanged = system != systemClientRestrictions_ || user != userClientRestrictions_;
    systemClientRestrictions_ = system;
    userClientRestrictions_ = user;
    memberQueueCommitClientRestrictionsToDisk();
    // Kept because the recomputation and the passcode policy check both compare old restrictions
    // with new ones.
    const Dictionary oldRestrictions = restrictions_;
    restrictions_ = std::move(combined->restrictions);
    memberQueueCommitRestrictionsToDisk();
    // Done before any notification, so a listener that reads on hearing the first one finds the
    // effective settings up to date too.
    changes.effectiveSettingsChanged = memberQueueRecomputeAfterRestrictionChange(oldRestrictions);
    changes.restrictionsChanged = combined->changed;
    // Each notification depends on its own change. A new client whose truth leaves the combined
    // restrictions as they were posts the client truth notification alone.
    if (truthChanged) sendNotification(kClientTruthChangedNotification);
    if (combined->changed) announceRestrictionChange(oldRestrictions, restrictions_);
    if (changes.effectiveSettingsChanged) sendEffectiveSettingsChangedNotification();
    return changes;
}

common::Result<RestrictionChanges> TGRestrictionManagerWriter::setSystemProfileRestrictions(const Dictionary& system, const Dictionary& user) {
    common::Result<RestrictionChanges> result = RestrictionChanges{};
    memberQueue_.sync([&] {
        // Combines the new profile restrictions with the stored clients before anything is
        // assigned, so a conflict leaves the old stores in force.
        auto combined = combine(restrictions_, system, user, systemClientRestrictions_, userClientRestrictions_);
        if (!combined) {
            result = common::Unexpected(combined.error());
            return;
        }
        systemProfileRestrictions_ = system;
        memberQueueWriteStore(profiles::kSystemProfileRestrictionsFilePath);
        userProfileRestrictions_ = user;
        memberQueueWriteStore(profiles::kUserProfileRestrictionsFilePath);
        // The old restrictions are needed three times below: for the effective settings, for the
        // adjustments to the user settings and for the announcement.
        const Dictionary oldRestrictions = restrictions_;
        restrictions_ = std::move(combined->restrictions);
        memberQueueCommitRestrictionsToDisk();
        result->effectiveSettingsChanged = memberQueueRecomputeAfterRestrictionChange(oldRestrictions);
        // The adjustments are made on a copy. It replaces the system settings only if the call
        // reports a change and the effective settings changed as well; otherwise it is thrown
        // away.
        Dictionary settings = systemUserSettings_;
        if (TGServerSideHacks::applyEffectiveSettingsToSettings(effectiveUserSettings_, settings, oldRestrictions, restrictions_) &&
            result->effectiveSettingsChanged) {
            systemUserSettings_ = std::move(settings);
            memberQueueCommitUserSettingsToDisk();
        }
        result->restrictionsChanged = combined->changed;
        if (combined->changed) announceRestrictionChange(oldRestrictions, restrictions_);
        if (result->effectiveSettingsChanged) sendEffectiveSettingsChangedNotification();
    });
    // Whether or not the combination went through: the passcode may have changed meanwhile.
    const bool recomputedNag = recomputeNagMetadata();
    if (result) result->recomputedNag = recomputedNag;
    return result;
}

// A trial run of the combination that setSystemProfileRestrictions makes: it returns the
// restrictions that would result and stores, writes and announces nothing.
common::Result<Dictionary> TGRestrictionManagerWriter::restrictionsWithProfileRestrictions(const Dictionary& system, const Dictionary& user) const {
    common::Result<Dictionary> result = Dictionary{};
    memberQueue_.sync([&] {
        auto combined = combine(restrictions_, system, user, systemClientRestrictions_, userClientRestrictions_);
        if (!combined) result = common::Unexpected(combined.error());
        else result = std::move(combined->restrictions);
    });
    return result;
}

void TGRestrictionManagerWriter::recomputeUserRestrictionsAndEffectiveUserSettings() {
    memberQueue_.sync([&] {
        auto combined = combine(restrictions_, systemProfileRestrictions_, userProfileRestrictions_, systemClientRestrictions_, userClientRestrictions_);
        // If the stored parts do not combine, the restrictions computed earlier stay in force.
        if (!combined) return;
        const Dictionary oldRestrictions = restrictions_;
        restrictions_ = std::move(combined->restrictions);
        memberQueueCommitRestrictionsToDisk();
        const bool effectiveChanged = memberQueueRecomputeAfterRestrictionChange(oldRestrictions);
        if (combined->changed) announceRestrictionChange(oldRestrictions, restrictions_);
        if (effectiveChanged) sendEffectiveSettingsChangedNotification();
    });
}

void TGRestrictionManagerWriter::setUserInfo(const Dictionary* userInfo, const std::string* clientUUID) {
    kGeneralLog.debug("Setting user info %@ for client uuid %{public}@", userInfo ? Value(*userInfo) : Value(),
                      clientUUID ? *clientUUID : std::string("(null)"));
    if (!clientUUID) return;
    memberQueue_.sync([&] {
        Dictionary system = systemClientRestrictions_;
        auto it = system.find(*clientUUID);
        // User info can only be attached to a system client that is already stored; for an unknown
        // UUID the call does nothing.
        if (it == system.end() || !it->second.dictionary()) return;
        // An empty dictionary works like null: both remove the stored user info.
        if (userInfo && !userInfo->empty()) (*it->second.dictionary())[std::string(profiles::kClientRestrictionsUserInfo)] = *userInfo;
        else it->second.dictionary()->erase(std::string(profiles::kClientRestrictionsUserInfo));
        std::optional<common::Error> ignored;
        // Uses the shared path although no truth differs, because that path writes the client
        // stores and posts the client truth notification when an entry changed. On an error
        // nothing is stored.
        memberQueueSetClientRestrictions(system, userClientRestrictions_, ignored);
    });
}

std::set<std::string> TGRestrictionManagerWriter::orphanedClientUUIDsForClientRestrictionDictionary(const Dictionary& clientRestrictions) const {
    const auto& loaders = TGClientTypeLoaders::shared();
    std::map<std::string, std::vector<std::string>> byType;
    // An entry without a type is not grouped, so it can never be counted as live below and ends up
    // an orphan.
    for (const auto& [uuid, entry] : clientRestrictions)
        if (const std::string* type = entry.stringAt(profiles::kClientRestrictionsType)) byType[*type].push_back(uuid);
    std::set<std::string> live;
    for (const auto& [type, uuids] : byType) {
        // Clients of an exempt type are all kept, without asking a loader.
        if (loaders.orphanCheckExemptClientTypes().count(type)) {
            live.insert(uuids.begin(), uuids.end());
            continue;
        }
        if (auto listed = loaders.liveClientUUIDsForClientType(type)) {
            // The loader may list UUIDs that are not stored here; they do no harm, as live is only
            // used to look up stored ones.
            live.insert(listed->begin(), listed->end());
            continue;
        }
        kGeneralLog.error("No loader was found for client type %{public}@", type);
        kGeneralLog.error("Loader for client type %{public}@ missing. All client restrictions will be removed.", type);
    }
    std::set<std::string> orphans;
    // With A listed as live, B of the same type but not listed and C without a type, the result is
    // B and C.
    for (const auto& [uuid, entry] : clientRestrictions)
        if (!live.count(uuid)) orphans.insert(uuid);
    return orphans;
}

bool TGRestrictionManagerWriter::removeOrphanedClientRestrictions() {
    memberQueue_.sync([&] {
        bool removed = false;
        // Works on the members in place. The orphans are gathered in a set of their own first, so
        // the dictionary is not changed while it is being walked.
        const auto prune = [&](Dictionary& restrictions, const char* message) {
            const auto orphans = orphanedClientUUIDsForClientRestrictionDictionary(restrictions);
            if (orphans.empty()) return;
            kGeneralLog.notice(message, Value(common::Array(orphans.begin(), orphans.end())));
            for (const auto& uuid : orphans) restrictions.erase(uuid);
            removed = true;
        };
        prune(systemClientRestrictions_, "Found orphaned system client uuids %{public}@.  Removing them");
        prune(userClientRestrictions_, "Found orphaned user client uuids %{public}@.  Removing them");
        // One commit covers both stores, and none happens when nothing was removed.
        if (removed) memberQueueCommitClientRestrictionsToDisk();
    });
    // The result says whether the nag could be recomputed, not whether any client was removed.
    return recomputeNagMetadata();
}

void TGRestrictionManagerWriter::notifyClientsToRecomputeCompliance() const { TGClientTypeLoaders::shared().notifyClientsToRecomputeCompliance(); }

// Numbers grow with each attempt, so a higher one belongs to a later look at the passcode. It
// enters the queue, so code on the queue raises the counter itself.
std::uint64_t TGRestrictionManagerWriter::takeNagAttempt() {
    std::uint64_t attempt = 0;
    memberQueue_.sync([&] { attempt = ++nagAttempts_; });
    return attempt;
}

// Keeps late results from overwriting newer ones: once attempt 7 is recorded, attempt 5 is
// dropped, while a second call for 7 still runs. The callback runs on the member queue, so it must
// not call a method that enters the queue with sync.
void TGRestrictionManagerWriter::recordNagAttempt(std::uint64_t attempt, const std::function<void()>& record) {
    memberQueue_.sync([&] {
        if (attempt < recordedNagAttempt_) return;
        recordedNagAttempt_ = attempt;
        record();
    });
}

bool TGRestrictionManagerWriter::recomputeNagMetadata(std::uint64_t* attempt) {
    auto& passcode = TGPasscodeManagerWriter::sharedManager();
    // The passcode record cannot be read while the device is locked, so the nag is left as it is.
    // The attempt still gets a number.
    if (passcode.isDeviceLocked()) {
        if (attempt) *attempt = takeNagAttempt();
        return false;
    }
    // Read before the queue is entered, so the keychain lookup does not hold up others who wait
    // for the queue.
    const auto characteristics = passcode.currentPasscodeCharacteristics();
    memberQueue_.sync([&] {
        // Raised in the same block that judges the passcode, so the numbers follow the order in
        // which the judgements were made.
        if (attempt) *attempt = ++nagAttempts_;
        const auto nagFile = common::fs::hostPath(kNagUIMetaFilePath);
        if (auto error = profiles::passcodeComplianceError(characteristics, restrictions_); !error) {
            kGeneralLog.info("Current passcode complies with restrictions. Removing nag.");
            std::error_code ec;
            std::filesystem::remove(nagFile, ec);
        } else {
            kGeneralLog.info("Current passcode does not comply with restrictions. Error: %@ Restrictions: %@", *error, Value(restrictions_));
            Dictionary meta = readDictionaryFile(kNagUIMetaFilePath);
            // Combines the profiles without the clients to find out who asks for the better
            // passcode. If a profile wants 6 characters and a client wants 8, a passcode of 7
            // gives an optional nag and one of 4 a mandatory nag.
            auto profileOnly = combine(Dictionary{}, systemProfileRestrictions_, userProfileRestrictions_, Dictionary{}, Dictionary{});
            const Dictionary profileRestrictions = profileOnly ? profileOnly->restrictions : Dictionary{};
            if (auto profileError = profiles::passcodeComplianceError(characteristics, profileRestrictions); !profileError) {
                kGeneralLog.info("Passcode requirements not enforced via profile. Treating as optional.");
                meta[std::string(profiles::kNagMetaMandatoryKey)] = false;
                meta[std::string(profiles::kNagMetaMessageKey)] = memberQueueNagMessage(characteristics);
            } else {
                kGeneralLog.info("Current passcode does not comply with profile restrictions, so making change mandatory. Error: %@ Profile restrictions: %@",
                                 *profileError, Value(profileRestrictions));
                meta[std::string(profiles::kNagMetaMandatoryKey)] = true;
                // A mandatory nag carries no message, so one left by an earlier optional nag is
                // removed.
                meta.erase(std::string(profiles::kNagMetaMessageKey));
            }
            // Drops the date that notifyHaveSeenComplianceMessage stored, so the recomputed nag
            // starts out as one not yet seen.
            meta.erase(std::string(profiles::kNagMetaLastLockDateKey));
            // The message is stored as localized text, so the locale in use when it was made is
            // kept with it.
            meta[std::string(profiles::kNagMetaLastLocaleKey)] = platform::locale::currentLocaleIdentifier();
            writeToXmlFile(meta, kNagUIMetaFilePath);
        }
        // Runs whether or not the passcode complies, since the flag kept for each client can
        // change in either case.
        memberQueueUpdateClientCompliance(characteristics);
    });
    return true;
}

std::string TGRestrictionManagerWriter::memberQueueNagMessage(const std::optional<Dictionary>& characteristics) const {
    std::vector<std::string> clients;
    for (const auto& [uuid, entry] : systemClientRestrictions_) {
        const Dictionary* truth = entry.dictionary() ? dictionaryAt(*entry.dictionary(), std::string(profiles::kClientRestrictionsTruth)) : nullptr;
        // Judged against the client's own truth, so clients whose demands the passcode meets are
        // not named.
        if (!truth || !profiles::passcodeComplianceError(characteristics, *truth)) continue;
        const std::string* type = entry.stringAt(profiles::kClientRestrictionsType);
        kGeneralLog.info("Current passcode not compliant with client type %{public}@", type ? *type : std::string("(null)"));
        const std::string* description = entry.stringAt(profiles::kClientRestrictionsLocalizedClientDescription);
        clients.push_back(description ? *description : profiles::localizedString("NAG_UI_ACCOUNT_UNKNOWN"));
    }
    // Reached when no system client is to blame by itself, for instance when the demand comes from
    // a user client, as only the system store is searched.
    if (clients.empty()) return profiles::localizedString("NAG_UI_GENERIC_WARNING_WATCH");
    // The message takes the number of further clients and the description of the first: with three
    // of them the arguments are 2 and the first one's description.
    return profiles::localizedFormat("NAG_UI_ACCOUNT_WARNING_WATCH",
                                     {Value::int64(static_cast<std::int64_t>(clients.size() - 1)), Value(clients.front())});
}

void TGRestrictionManagerWriter::memberQueueUpdateClientCompliance(const std::optional<Dictionary>& characteristics) {
    // Works on a copy so that it can be compared with the original at the end. Without that check
    // every nag computation would write the stores and post a notification.
    Dictionary updated = systemClientRestrictions_;
    for (auto& [uuid, entry] : updated) {
        Dictionary* fields = entry.dictionary();
        const Dictionary* truth = fields ? dictionaryAt(*fields, std::string(profiles::kClientRestrictionsTruth)) : nullptr;
        if (!truth) continue;
        const bool compliant = !profiles::passcodeComplianceError(characteristics, *truth);
        (*fields)[std::string(profiles::kClientRestrictionsCompliant)] = compliant;
        // The user info set through setUserInfo is dropped as soon as the passcode stops meeting
        // the client's truth.
        if (!compliant) fields->erase(std::string(profiles::kClientRestrictionsUserInfo));
    }
    if (updated == systemClientRestrictions_) return;
    systemClientRestrictions_ = std::move(updated);
    memberQueueCommitClientRestrictionsToDisk();
    sendNotification(kClientTruthChangedNotification);
}

Dictionary TGRestrictionManagerWriter::memberQueueNewUserSettings(const Dictionary& given, const Dictionary& current) const {
    // A copy, because the implied settings are added to it, judged by the current settings and
    // restrictions; the caller's parameters stay unchanged.
    Dictionary parameters = given;
    (void)profiles::applyImpliedSettings(parameters, current, restrictions_);
    Dictionary result = current;
    // Merged into the current settings, so settings that the parameters do not mention are kept.
    deepCopyEntriesFromDictionary(result, parameters);
    // An intersection or union parameter replaces its feature's entry as a whole.
    for (profiles::Category c : {profiles::Category::Intersection, profiles::Category::Union}) {
        const std::string categoryName(profiles::categoryKey(c));
        // This name hides the method's parameter: it reads from the copy, implied settings
        // included.
        const Dictionary* given = dictionaryAt(parameters, categoryName);
        if (!given) continue;
        Value& slot = result[categoryName];
        // Makes sure there is a dictionary to write to when the category is new or holds something
        // else, since the loop dereferences it.
        if (!slot.dictionary()) slot = Value(Dictionary{});
        // The merge above would let fields of the old entry live on beside the new ones; assigning
        // the entry leaves only what was given.
        for (const auto& [feature, entry] : *given) (*slot.dictionary())[feature] = entry;
    }
    return result;
}

bool TGRestrictionManagerWriter::setParametersForSettingsByType(const Dictionary& parameters, const std::string* configurationUUID, bool toSystem,
                                                                bool toUser, const std::string* passcode) {
    bool changed = false;
    memberQueue_.sync([&] {
        const auto apply = [&](Dictionary& settings, Dictionary& namespaced) {
            // With a configuration UUID only that configuration's own dictionary changes. It is
            // written to disk, but memberQueueRecomputeEffectiveUserSettings does not read the
            // namespaced stores.
            if (configurationUUID) {
                const Dictionary* current = dictionaryAt(namespaced, *configurationUUID);
                namespaced[*configurationUUID] = Value(memberQueueNewUserSettings(parameters, current ? *current : Dictionary{}));
            } else {
                settings = memberQueueNewUserSettings(parameters, settings);
            }
        };
        if (toSystem) apply(systemUserSettings_, systemNamespacedUserSettings_);
        if (toUser) apply(userUserSettings_, userNamespacedUserSettings_);
        // The settings are committed before the recomputation, so their notification goes out
        // ahead of the one for the effective settings.
        memberQueueCommitUserSettingsToDisk();
        changed = memberQueueRecomputeAndAnnounce(passcode);
    });
    return changed;
}

bool TGRestrictionManagerWriter::setBoolValue(bool value, bool ask, std::string_view setting) {
    // Asking is stored as true only together with a true value: false with ask set is stored as
    // false and false.
    const Dictionary entry{{std::string(profiles::kSettingParameterValueKey), value}, {std::string(profiles::kSettingParameterAskKey), value && ask}};
    const Dictionary parameters{{std::string(profiles::kRestrictedBoolKey), Value(Dictionary{{std::string(setting), Value(entry)}})}};
    return setParametersForSettingsByType(parameters, nullptr, true, false, nullptr);
}

bool TGRestrictionManagerWriter::setValue(Value value, std::string_view setting) {
    const Dictionary entry{{std::string(profiles::kSettingParameterValueKey), std::move(value)}};
    const Dictionary parameters{{std::string(profiles::kRestrictedValueKey), Value(Dictionary{{std::string(setting), Value(entry)}})}};
    // Like setBoolValue, writes to the system settings only, under no configuration and without a
    // passcode.
    return setParametersForSettingsByType(parameters, nullptr, true, false, nullptr);
}

std::optional<Value> TGRestrictionManagerWriter::valueSetting(std::string_view setting) const {
    std::optional<Value> value;
    // Reads what was set, not what is in force: a restriction can make the effective value a
    // different one.
    memberQueue_.sync([&] { value = profiles::restrictedValue(systemUserSettings_, setting); });
    return value;
}

void TGRestrictionManagerWriter::removeBoolSetting(std::string_view setting) {
    // Returns before the setting is removed. The name is copied into a string because the caller's
    // view may be gone by the time the block runs.
    memberQueue_.async([this, setting = std::string(setting)] {
        auto it = systemUserSettings_.find(std::string(profiles::kRestrictedBoolKey));
        // Without such a category there is nothing to remove, so neither a write nor a
        // notification follows.
        if (it == systemUserSettings_.end() || !it->second.dictionary()) return;
        it->second.dictionary()->erase(setting);
        memberQueueCommitUserSettingsToDisk();
        memberQueueRecomputeAndAnnounce(nullptr);
    });
}

void TGRestrictionManagerWriter::removeValueSetting(std::string_view setting) {
    // Works like removeBoolSetting, on the category for values.
    memberQueue_.async([this, setting = std::string(setting)] {
        auto it = systemUserSettings_.find(std::string(profiles::kRestrictedValueKey));
        if (it == systemUserSettings_.end() || !it->second.dictionary()) return;
        it->second.dictionary()->erase(setting);
        memberQueueCommitUserSettingsToDisk();
        memberQueueRecomputeAndAnnounce(nullptr);
    });
}

void TGRestrictionManagerWriter::resetAllSettingsToDefaults() {
    memberQueue_.async([this] {
        // Only the system settings are reset. The user settings, the namespaced stores and the
        // restrictions stay, so the effective settings can still differ from the defaults.
        systemUserSettings_ = profiles::defaultSettings();
        memberQueueCommitUserSettingsToDisk();
        memberQueueRecomputeAndAnnounce(nullptr);
    });
}

void TGRestrictionManagerWriter::memberQueueRecomputeWebContentFilter(const Dictionary& old) const {
    // The old state comes from the argument and the new one from the member, so this has to be
    // called after effectiveUserSettings_ has been replaced.
    const bool wasActive = TGServerSideHacks::isWebContentFilterUIActive(old);
    const bool active = TGServerSideHacks::isWebContentFilterUIActive(effectiveUserSettings_);
    const auto listChanged = [&](profiles::Category category, std::string_view feature) {
        return profiles::featureValues(old, category, feature) != profiles::featureValues(effectiveUserSettings_, category, feature);
    };
    // The filter is recomputed only if its switch, one of its three lists or the forced automatic
    // filter changed; other settings changes stop here.
    if (wasActive == active && !listChanged(profiles::Category::Intersection, "TGFeatureWebContentFilterAutoPermittedURLs") &&
        !listChanged(profiles::Category::Intersection, profiles::kFeatureWebContentFilterWhitelistedURLs) &&
        !listChanged(profiles::Category::Union, profiles::kFeatureWebContentFilterBlacklistedURLs) &&
        !boolChanged(old, effectiveUserSettings_, "TGFeatureWebContentFilterAutoForced"))
        return;
    bool settingsChanged = false, mechanismChanged = false;
    TGServerSideHacks::sharedHacks().recomputeWebContentFilterEffectiveUserSettings(effectiveUserSettings_, &settingsChanged, &mechanismChanged);
    // The three notifications are independent of each other: one change can post all of them or
    // none.
    if (mechanismChanged) sendNotification(kWebContentFilterTypeChangedNotification);
    if (settingsChanged) sendNotification(kWebContentFilterChangedNotification);
    if (wasActive != active) sendNotification(kWebContentFilterUIActiveChangedNotification);
}

bool TGRestrictionManagerWriter::memberQueueRecomputeAndAnnounce(const std::string* passcode) {
    const bool changed = memberQueueRecomputeEffectiveUserSettings(passcode);
    if (changed) sendEffectiveSettingsChangedNotification();
    return changed;
}

bool TGRestrictionManagerWriter::memberQueueRecomputeAfterRestrictionChange(const Dictionary& oldRestrictions) {
    const bool changed = memberQueueRecomputeEffectiveUserSettings(nullptr);
    // Passes the same settings as old and new, so that only the restrictions differ. The matching
    // call in memberQueueRecomputeEffectiveUserSettings does the reverse, which keeps the two
    // kinds of change apart. It runs even when the effective settings stayed the same.
    TGServerSideHacks::sharedHacks().applyServerSideChanges(oldRestrictions, restrictions_, effectiveUserSettings_, effectiveUserSettings_);
    return changed;
}

bool TGRestrictionManagerWriter::memberQueueRecomputeEffectiveUserSettings(const std::string* passcode) {
    // The user settings are laid over a copy of the system settings, so where both set the same
    // thing the user's entry wins.
    Dictionary settings = systemUserSettings_;
    deepCopyEntriesFromDictionary(settings, userUserSettings_);
    // Parameters carry "value" for booleans and values alike; the restriction layout reads them.
    Dictionary candidate = profiles::newEffectiveSettingsByApplyingRestrictions(restrictions_, settings);
    // The extra restrictions are applied on top of the first result, in a second pass, because
    // whether the whitelist is enforced can only be told from that result.
    if (enforcesAppWhitelist(profiles::appWhitelistStateWithSettingsDictionary(candidate, restrictions_))) {
        kGeneralLog.info("Applying additional restrictions because we are enforcing shared app whitelist behavior.");
        candidate = profiles::newEffectiveSettingsByApplyingRestrictions(enforcedAppWhitelistRestrictions(), candidate);
    }
    // Comes before the comparison, so the other subsystems, and the passcode if one was given, are
    // served on each recomputation, even when no effective setting changed.
    TGServerSideHacks::sharedHacks().applyEffectiveSettingsToOtherSubsystems(candidate, restrictions_, passcode);
    // Equal settings end the work here, with no file written and no notification sent.
    if (candidate == effectiveUserSettings_) return false;
    // The old settings are moved out and the member is replaced at once, because the steps below
    // compare the two and some read the member directly.
    const Dictionary old = std::move(effectiveUserSettings_);
    effectiveUserSettings_ = std::move(candidate);
    memberQueueCommitEffectiveUserSettingsToDisk();
    TGServerSideHacks::sharedHacks().applyServerSideChanges(restrictions_, restrictions_, old, effectiveUserSettings_);
    // The app options are recomputed only when the app lock changed, and announced only when that
    // reports a change in turn.
    if (appLockChanged(old, effectiveUserSettings_) &&
        TGServerSideHacks::sharedHacks().recomputeAppOptions(effectiveUserSettings_, systemClientRestrictions_, userClientRestrictions_)) {
        sendNotification(profiles::kAppWhitelistDidChangeNotification);
        // Commands put off while the lock kept their app away may run now.
        profiles::MDMClient::sharedClient().retryNotNowResponse();
    }
    memberQueueRecomputeWebContentFilter(old);
    // Unless the state is 1, no passcode is demanded any more and a nag left on file is removed.
    // An error while deleting it is ignored.
    if (profiles::restrictedBoolState(effectiveUserSettings_, profiles::kFeaturePasscodeRequired) != 1) {
        std::error_code ec;
        std::filesystem::remove(common::fs::hostPath(kNagUIMetaFilePath), ec);
    }
    for (std::string_view feature : kKeyboardFeatures) {
        if (boolChanged(old, effectiveUserSettings_, feature)) {
            sendNotification(kKeyboardSettingsChangedNotification);
            // One post is enough however many of the features changed.
            break;
        }
    }
    for (std::string_view feature : kNewsFeatures) {
        if (boolChanged(old, effectiveUserSettings_, feature)) {
            sendNotification(kNewsSettingsChangedNotification);
            break;
        }
    }
    if (boolChanged(old, effectiveUserSettings_, profiles::kFeaturePasscodeModificationAllowed))
        sendNotification(kAllowPasscodeModificationChangedNotification);
    if (profiles::featureValues(old, profiles::Category::Union, profiles::kFeatureRemovedSystemAppBundleIDs) !=
        profiles::featureValues(effectiveUserSettings_, profiles::Category::Union, profiles::kFeatureRemovedSystemAppBundleIDs))
        sendNotification(kRemovedSystemAppsChangedNotification);
    // Reached only when the effective settings changed, so the global preferences are not
    // rewritten on every recomputation.
    applyMediaRatingsForOtherApps(effectiveUserSettings_);
    return true;
}

void TGRestrictionManagerWriter::memberQueueCommitRestrictionsToDisk() {
    kGeneralLog.info("Committing restrictions.");
    memberQueueWriteStore(profiles::kRestrictionsFilePath);
}

void TGRestrictionManagerWriter::memberQueueCommitClientRestrictionsToDisk() {
    kGeneralLog.info("Committing client restrictions.");
    memberQueueWriteStore(profiles::kSystemClientRestrictionsFilePath);
    memberQueueWriteStore(profiles::kUserClientRestrictionsFilePath);
}

void TGRestrictionManagerWriter::memberQueueCommitUserSettingsToDisk() {
    kGeneralLog.info("Committing user settings.");
    memberQueueWriteStore(profiles::kSystemUserSettingsFilePath);
    memberQueueWriteStore(profiles::kSystemNamespacedUserSettingsFilePath);
    memberQueueWriteStore(profiles::kUserUserSettingsFilePath);
    memberQueueWriteStore(profiles::kUserNamespacedUserSettingsFilePath);
    // Posted once, after all four settings stores had their turn, whichever of them changed.
    sendNotification(kSettingsChangedNotification);
}

void TGRestrictionManagerWriter::memberQueueCommitEffectiveUserSettingsToDisk() {
    kGeneralLog.info("Committing effective user settings.");
    // Derived before the two writes, because memberQueueStateOfStore takes the public store's
    // contents from this member.
    publicEffectiveUserSettings_ = profiles::filterUserSettingsForPublicUse(effectiveUserSettings_);
    memberQueueWriteStore(profiles::kEffectiveUserSettingsFilePath);
    memberQueueWriteStore(profiles::kPublicEffectiveUserSettingsFilePath);
}

// Finds the member behind a path at the time of writing, so a retry stores the state of that
// moment and not the one that failed to be written.
const Dictionary& TGRestrictionManagerWriter::memberQueueStateOfStore(const std::string& devicePath) const {
    static const std::pair<const char*, Dictionary TGRestrictionManagerWriter::*> stores[] = {
        {profiles::kRestrictionsFilePath, &TGRestrictionManagerWriter::restrictions_},
        {profiles::kSystemProfileRestrictionsFilePath, &TGRestrictionManagerWriter::systemProfileRestrictions_},
        {profiles::kUserProfileRestrictionsFilePath, &TGRestrictionManagerWriter::userProfileRestrictions_},
        {profiles::kSystemClientRestrictionsFilePath, &TGRestrictionManagerWriter::systemClientRestrictions_},
        {profiles::kUserClientRestrictionsFilePath, &TGRestrictionManagerWriter::userClientRestrictions_},
        {profiles::kSystemUserSettingsFilePath, &TGRestrictionManagerWriter::systemUserSettings_},
        {profiles::kSystemNamespacedUserSettingsFilePath, &TGRestrictionManagerWriter::systemNamespacedUserSettings_},
        {profiles::kUserUserSettingsFilePath, &TGRestrictionManagerWriter::userUserSettings_},
        {profiles::kUserNamespacedUserSettingsFilePath, &TGRestrictionManagerWriter::userNamespacedUserSettings_},
        {profiles::kEffectiveUserSettingsFilePath, &TGRestrictionManagerWriter::effectiveUserSettings_},
        {profiles::kPublicEffectiveUserSettingsFilePath, &TGRestrictionManagerWriter::publicEffectiveUserSettings_},
    };
    for (const auto& [path, state] : stores)
        if (devicePath == path) return this->*state;
    // An unknown path gives an empty dictionary, which the caller would then write there. A new
    // store therefore needs a row in the table above.
    static const Dictionary none;
    return none;
}

// Marks the store as dirty and writes all dirty ones, so each new write also gives earlier
// failures another try without waiting for the timer.
void TGRestrictionManagerWriter::memberQueueWriteStore(const char* devicePath) {
    dirtyStores_.insert(devicePath);
    memberQueueWriteDirtyStores();
}

void TGRestrictionManagerWriter::memberQueueWriteDirtyStores() {
    // The write logs its own failure.
    std::erase_if(dirtyStores_, [this](const std::string& path) { return writeToBinaryFile(memberQueueStateOfStore(path), path); });
    // Stores that were written have left the set, so an empty set means memory and disk agree
    // again. The transaction is released and the next failure starts from the shortest wait.
    if (dirtyStores_.empty()) {
        dirtyTransaction_.reset();
        retryDelay_ = kFirstRetryDelay;
        return;
    }
    // One timer at a time. While it is pending, further failures add neither a second one nor to
    // the wait.
    if (retryScheduled_) return;
    kGeneralLog.error("Could not write %lu store(s); trying again in %ld s", static_cast<unsigned long>(dirtyStores_.size()), static_cast<long>(retryDelay_.count()));
    // Held from the first failure until every store is written, across all retries in between.
    if (!dirtyTransaction_) dirtyTransaction_ = std::make_unique<platform::ipc::ScopedTransaction>();
    retryScheduled_ = true;
    memberQueue_.after(retryDelay_, [this] {
        // Cleared before the write, or a renewed failure would return at the check above and never
        // schedule another try.
        retryScheduled_ = false;
        // Remembers what was dirty, to tell afterwards which files the retry wrote. If the
        // restrictions and the effective settings were dirty and only the restrictions went
        // through, only their notification is repeated.
        const std::set<std::string> dirty = dirtyStores_;
        memberQueueWriteDirtyStores();
        // Readers that followed the first announcement read the old files: they hear it again.
        const auto written = [&](const char* path) { return dirty.count(path) && !dirtyStores_.count(path); };
        if (written(profiles::kRestrictionsFilePath)) sendNotification(profiles::kRestrictionChangedNotification);
        if (written(profiles::kEffectiveUserSettingsFilePath) || written(profiles::kPublicEffectiveUserSettingsFilePath))
            sendEffectiveSettingsChangedNotification();
    });
    // Doubled after the timer is set, so the first retry comes after 1 second and the next ones
    // after 2, 4, 8, 16, 32 and then 60.
    retryDelay_ = std::min(retryDelay_ * 2, kLongestRetryDelay);
}

void TGRestrictionManagerWriter::sendEffectiveSettingsChangedNotification() const {
    common::log::emitSignpostEvent(kGeneralLog, "willPostEffectiveSettingsChangedNotification");
    // Reads senderPID_ directly because its callers run on the member queue; senderPID() would
    // wait for that same queue.
    sendNotificationWithSender(profiles::kEffectiveSettingsChangedNotification, senderPID_);
}

}  // namespace tavrind
