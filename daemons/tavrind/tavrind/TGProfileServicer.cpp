#include "daemons/tavrind/tavrind/TGProfileServicer.h"

#include <algorithm>
#include <functional>

#include "daemons/tavrind/Connection/TGInteractionClient.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGProfileServiceServer.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Entitlements.h"
#include "platform/ipc/Transaction.h"
#include "platform/profiles/MDMClient.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PowerAssertion.h"
#include "platform/profiles/ProfileErrors.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/Restrictions.h"
#include "platform/profiles/TavrindProtocol.h"
#include "platform/profiles/UserNotifications.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Error;
using common::Value;
using profiles::kGeneralLog;
using profiles::kServiceLog;

using WireReply = common::Completion<Value>;

// One arriving request.
struct Request {
    std::shared_ptr<TGProfileServicer> servicer;
    std::string_view selector;
    Array arguments;
    WireReply reply;

    const Value& argument(std::size_t i) const {
        static const Value kNull;
        return i < arguments.size() ? arguments[i] : kNull;
    }
    const std::string* string(std::size_t i) const { return argument(i).string(); }
    bool boolean(std::size_t i) const { return argument(i).asBool().value_or(false); }
};

using Check = std::function<std::optional<Error>(const TGProfileServicer&, const Request&)>;
using Forward = std::function<void(Request)>;

// The completion's values with the error in its place.
void answer(Request& request, Array values, const std::optional<Error>& error) {
    if (auto at = profiles::replyErrorIndex(request.selector))
        values.insert(values.begin() + static_cast<std::ptrdiff_t>(std::min(*at, values.size())), profiles::encodeOptionalError(error));
    std::move(request.reply)(Value(std::move(values)));
}

// The server's reply, put on the wire.
Reply replyTo(Request request) {
    return [request = std::move(request)](Array values, std::optional<Error> error) mutable { answer(request, std::move(values), error); };
}

TGProfileServiceServer& server() { return TGProfileServiceServer::sharedServer(); }

std::optional<std::string> optionalString(const Request& r, std::size_t i) {
    const std::string* s = r.string(i);
    return s ? std::optional<std::string>(*s) : std::nullopt;
}
std::optional<Array> optionalArray(const Request& r, std::size_t i) {
    const Array* a = r.argument(i).array();
    return a ? std::optional<Array>(*a) : std::nullopt;
}

Forward setBool(std::string_view feature) {
    return [feature](Request r) {
        const pid_t pid = r.servicer->remoteProcessID();
        const bool value = r.boolean(0);
        server().setBoolSetting(std::string(feature), value, pid, replyTo(std::move(r)));
    };
}

void applyRestrictionDictionary(Request r) {
    ClientRestrictionsRequest request;
    if (const common::Dictionary* d = r.argument(0).dictionary()) request.restrictions = *d;
    request.appsAndOptions = optionalArray(r, 1);
    request.clientType = optionalString(r, 2);
    request.clientUUID = optionalString(r, 3);
    request.localizedClientDescription = optionalString(r, 4);
    request.localizedWarning = optionalString(r, 5);
    // Owned by what the process is signed as, not by any name it could give itself.
    request.owner = r.servicer->remoteProcessSigningIdentifier();
    request.mayReplaceOthers = r.servicer->remoteProcessHasBooleanEntitlement(profiles::kMasterEntitlement);
    server().applyRestrictionDictionary(request, replyTo(std::move(r)));
}

void setParametersForSettingsByType(Request r) {
    const common::Dictionary* parameters = r.argument(0).dictionary();
    const pid_t pid = r.servicer->remoteProcessID();
    // Every argument is read before the request moves into its reply.
    common::Dictionary settings = parameters ? *parameters : common::Dictionary{};
    auto configurationUUID = optionalString(r, 1), passcode = optionalString(r, 4);
    const bool toSystem = r.boolean(2), toUser = r.boolean(3);
    server().setParametersForSettingsByType(std::move(settings), std::move(configurationUUID), toSystem, toUser, std::move(passcode), pid,
                                            replyTo(std::move(r)));
}

Forward stash(bool blocked, bool stashing) {
    return [blocked, stashing](Request r) {
        const pid_t pid = r.servicer->remoteProcessID();
        if (stashing) server().stashURLStrings(blocked, pid, replyTo(std::move(r)));
        else server().unstashURLStrings(blocked, pid, replyTo(std::move(r)));
    };
}

// Options a client may not set: over-the-air installations are the daemon's own. The
// device-management and cloud keys grant full trust, skip the signer and managed-profile checks
// or lock the profile against removal, so only a caller with the master entitlement keeps them.
common::Dictionary clientOptions(const Request& r) {
    const common::Dictionary* given = r.argument(2).dictionary();
    common::Dictionary options = given ? *given : common::Dictionary{};
    for (std::string_view key : {kInstallProfileOptionIsOTAUpdate, kInstallProfileOptionIsOTAInstallation}) options.erase(std::string(key));
    if (!r.servicer->remoteProcessHasBooleanEntitlement(profiles::kMasterEntitlement))
        for (std::string_view key : {profiles::kInstallProfileOptionManagingProfileIdentifier, profiles::kInstallProfileOptionIsInstalledByMDM,
                                     profiles::kInstallProfileOptionIsCloudProfile, kInstallProfileOptionIsCloudLocked})
            options.erase(std::string(key));
    if (auto bundle = r.servicer->remoteProcessBundleID()) {
        options[std::string(profiles::kInstallProfileOptionInstalledBy)] = *bundle;
    } else {
        kGeneralLog.error("Could not retrieve the bundle ID of the calling process. Not marking profile's installer.");
    }
    return options;
}

void installProfileData(Request r) {
    const common::Bytes* data = r.argument(0).data();
    common::Bytes bytes = data ? *data : common::Bytes{};
    common::Dictionary options = clientOptions(r);
    auto client = r.servicer->interactionClientIf(r.boolean(1));
    server().installProfileData(std::move(bytes), std::move(client), std::move(options), replyTo(std::move(r)));
}

// The copy a removal request reaches: the one of its installation type, as the removal itself picks it.
std::optional<profiles::Profile> profileToRemove(const Request& r) {
    const std::string* identifier = r.string(0);
    if (!identifier) return std::nullopt;
    return TGInstaller::sharedInstaller().installedProfileWithIdentifier(*identifier, installationTypeFromNumber(r.argument(1).asInt64().value_or(1)));
}

std::optional<common::Error> cloudLockRefusal(const TGProfileServicer& s, const std::optional<profiles::Profile>& profile, bool protectedCall) {
    if (!profile || !profile->isCloudLocked()) return std::nullopt;
    if (!protectedCall)
        return profiles::errorWithDomain(profiles::kProfileRemovalErrorDomain, profiles::kProfileRemovalErrorProtected, "ERROR_PROFILE_REMOVAL_PROFILE_PROTECTED");
    if (s.remoteProcessHasEntitlementArray(profiles::kConfigurationProfilesEntitlement, profiles::kCloudLockedRemoval)) return std::nullopt;
    return TGProfileServicer::lacksArrayEntitlementError(profiles::kConfigurationProfilesEntitlement, profiles::kCloudLockedRemoval);
}

// The removal right; vpn-profile-access alone reaches only profiles whose payloads are all VPN payloads.
Check removal(bool protectedCall) {
    return [protectedCall](const TGProfileServicer& s, const Request& r) -> std::optional<Error> {
        const bool vpnOnly = !s.remoteProcessHasEntitlementArray(profiles::kConfigurationProfilesEntitlement, profiles::kRemoval) &&
                             !s.remoteProcessHasBooleanEntitlement(profiles::kMasterEntitlement);
        if (auto refused = s.checkCanRemoveProfiles()) return refused;
        const auto profile = profileToRemove(r);
        if (vpnOnly) {
            const bool onlyVPN = profile && !profile->payloads().empty() &&
                                 std::all_of(profile->payloads().begin(), profile->payloads().end(),
                                             [](const profiles::Payload& p) { return p.type == kVPNPayloadType; });
            if (profile && !onlyVPN) return TGProfileServicer::lacksArrayEntitlementError(profiles::kConfigurationProfilesEntitlement, profiles::kRemoval);
        }
        return cloudLockRefusal(s, profile, protectedCall);
    };
}

void removeProfile(Request r) {
    auto identifier = optionalString(r, 0);
    const std::int64_t type = r.argument(1).asInt64().value_or(1);
    server().removeProfileWithIdentifier(std::move(identifier), type, replyTo(std::move(r)));
}

Forward openInOrImportFrom(bool importing) {
    return [importing](Request r) {
        auto candidates = optionalArray(r, 0).value_or(Array{});
        auto local = optionalString(r, 1);
        const bool managed = r.boolean(2);
        server().allowedOpenInOrImportFromAppBundleIDs(importing, candidates, local, managed, replyTo(std::move(r)));
    };
}

// The originating app is the one named, or the caller when none is.
Forward share(std::string_view serviceName) {
    return [serviceName](Request r) {
        auto originating = optionalString(r, 0);
        if (!originating) originating = r.servicer->remoteProcessBundleID();
        const bool managed = r.boolean(1);
        server().mayShareToWhitelistedSourceUnmanagedTargetApp(serviceName, originating, managed, replyTo(std::move(r)));
    };
}

// The filter flags a client may give: none, ordinary (0 or 1) or carrier (2).
bool isClientFilterFlag(const Value& flag) {
    const auto value = flag.asDouble();
    return value && (*value == 0 || *value == 1 || *value == 2);
}

void refuse(Request& request, const Error& error) { answer(request, profiles::neutralReplyValues(request.selector).value_or(Array{}), error); }


Check none() {
    return [](const TGProfileServicer&, const Request&) { return std::optional<Error>(); };
}
Check flag(std::string_view name) {
    return [name](const TGProfileServicer& s, const Request&) { return s.checkBooleanEntitlement(name); };
}
Check member(std::string_view array, std::string_view string) {
    return [array, string](const TGProfileServicer& s, const Request&) { return s.checkEntitlementArray(array, string); };
}
Check set(std::string_view string) { return member(profiles::kSetEntitlement, string); }
Check get(std::string_view string) { return member(profiles::kGetEntitlement, string); }
Check configurationProfiles(std::string_view string) { return member(profiles::kConfigurationProfilesEntitlement, string); }
// The interactive flag of argument `at` picks the installation kind.
Check installation(std::size_t at) {
    return [at](const TGProfileServicer& s, const Request& r) {
        return s.checkEntitlementArray(profiles::kConfigurationProfilesEntitlement,
                                       r.boolean(at) ? profiles::kCustomUIInstallation : profiles::kSilentNonUIInstallation);
    };
}

// ---- operations the service object answers itself ----

void isProfileInstalled(Request r) {
    const std::string* identifier = r.string(0);
    bool installed = false;
    if (identifier) {
        const auto all = profiles::Manifest::shared().allInstalledProfileIdentifiers();
        installed = std::find(all.begin(), all.end(), *identifier) != all.end();
    }
    answer(r, {Value(installed)}, std::nullopt);
}

void shutDown(Request r) {
    kServiceLog.notice("Shutdown requested");
    platform::ipc::exitWhenClean();
    platform::Queue::global().async([r = std::move(r)]() mutable { answer(r, {}, std::nullopt); });
}

// Commands put off during setup are asked for again once it has settled; the device stays awake
// and the daemon running until then.
constexpr std::chrono::seconds kNotNowRetryDelay{10};

void setupAssistantDidFinish(Request r) {
    kGeneralLog.info("Setup Assistant finished.");
    auto assertion = profiles::PowerAssertion::create();
    auto transaction = std::make_shared<platform::ipc::ScopedTransaction>();
    platform::Queue::global().after(kNotNowRetryDelay, [assertion, transaction] {
        profiles::MDMClient& client = profiles::MDMClient::sharedClient();
        if (!client.isManagedByMDM()) return;
        kGeneralLog.notice("Checking for any MDM NotNow response to retry...");
        client.retryNotNowResponse();
    });
    answer(r, {}, std::nullopt);
}

// The notification's response as a restricted boolean (1 allowed, 2 denied) and error.
std::pair<std::int64_t, std::optional<Error>> featurePromptReply(std::int64_t response) {
    switch (response) {
        case 0: return {2, std::nullopt};
        case 1:
        case 2: return {1, std::nullopt};
        case profiles::kUserNotificationResponseCancelled:
            return {0, profiles::errorWithDomain(profiles::kFeaturePromptErrorDomain, profiles::kFeaturePromptErrorCanceled, "FEATURE_PROMPT_CANCELED")};
        default:
            return {0, profiles::errorWithDomain(profiles::kFeaturePromptErrorDomain, profiles::kFeaturePromptErrorInvalidResponse,
                                                 "FEATURE_PROMPT_INVALID_RESPONSE")};
    }
}

void showFeaturePrompt(Request r) {
    const common::Value& options = r.argument(2);
    profiles::UserNotification notification;
    notification.identifier = TGProfileServicer::prefixedFeaturePromptIdentifierForIdentifier(r.string(3));
    const std::string* title = options.stringAt(profiles::kFeaturePromptTitleKey);
    const std::string* message = options.stringAt(profiles::kFeaturePromptMessageKey);
    notification.title = title ? *title : std::string();
    notification.message = message ? *message : std::string();
    notification.defaultButtonText = profiles::localizedString("FEATURE_PROMPT_DENY_BUTTON_TITLE");
    notification.alternateButtonText = profiles::localizedString("FEATURE_PROMPT_ALLOW_BUTTON_TITLE");
    if (options.flagAt(profiles::kFeaturePromptShowAlwaysAllowButtonKey).value_or(false))
        notification.otherButtonText = profiles::localizedString("FEATURE_PROMPT_ALWAYS_ALLOW_BUTTON_TITLE");
    notification.displayOnLockScreen = true;
    notification.displayInAppWhitelistModes = true;
    // Showing waits for the alert daemon; the connection's queue goes on meanwhile.
    platform::Queue::global().async([r = std::move(r), notification = std::move(notification)]() mutable {
        profiles::UserNotificationManager::shared().displayUserNotification(
            notification, platform::Queue::global(), [r = std::move(r)](std::int64_t response) mutable {
                auto [value, error] = featurePromptReply(response);
                answer(r, {Value::int64(value)}, error);
            });
    });
}

void cancelFeaturePrompt(Request r) {
    if (!r.string(0)) {
        platform::Queue::global().async([r = std::move(r)]() mutable {
            answer(r, {}, profiles::errorWithDomain(profiles::kFeaturePromptErrorDomain, profiles::kFeaturePromptErrorInvalidIdentifier,
                                                    "FEATURE_PROMPT_INVALID_IDENTIFIER"));
        });
        return;
    }
    const std::string identifier = TGProfileServicer::prefixedFeaturePromptIdentifierForIdentifier(r.string(0));
    profiles::UserNotificationManager::shared().cancelNotificationsWithIdentifier(
        identifier, platform::Queue::global(), [r = std::move(r)]() mutable { answer(r, {}, std::nullopt); });
}

void checkIn(Request r) {
    server().checkIn(
        [r = std::move(r)](std::optional<Error> error) mutable { answer(r, {}, error); });
}

struct Operation {
    std::string_view selector;
    Check check;
    Forward forward;
};

const std::vector<Operation>& operations() {
    using namespace profiles;
    static const std::vector<Operation> table{
        {kCheckIn, none(), checkIn},
        // Only a forced check reinstalls the carrier profile, so only it needs the carrier right.
        {kCheckCarrierProfile,
         [](const TGProfileServicer& s, const Request& r) {
             return r.boolean(0) ? s.checkEntitlementArray(kConfigurationProfilesEntitlement, kCarrierInstallation) : std::nullopt;
         },
         [](Request r) {
             const bool force = r.boolean(0);
             server().checkCarrierProfile(force, replyTo(std::move(r)));
         }},
        {kAllowedOpenInAppBundleIDs, none(), openInOrImportFrom(false)},
        {kAllowedImportFromAppBundleIDs, none(), openInOrImportFrom(true)},
        // Keyboard, URL and bookmark writes change the user's settings.
        {kSetAutoCorrectionAllowed, set(kUserSettings), setBool(kFeatureAutoCorrectionAllowed)},
        {kSetSmartPunctuationAllowed, set(kUserSettings), setBool(kFeatureSmartPunctuationAllowed)},
        {kSetPredictiveKeyboardAllowed, set(kUserSettings), setBool(kFeaturePredictiveKeyboardAllowed)},
        {kSetKeyboardShortcutsAllowed, set(kUserSettings), setBool(kFeatureKeyboardShortcutsAllowed)},
        {kSetSpellCheckAllowed, set(kUserSettings), setBool(kFeatureSpellCheckAllowed)},
        {kSetDictationAllowed, set(kUserSettings), setBool(kFeatureDictationAllowed)},
        {kSetAllowedURLStrings, set(kUserSettings),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto urls = optionalArray(r, 0);
             server().setAllowedURLStrings(std::move(urls), pid, replyTo(std::move(r)));
         }},
        {kAddAllowedURLString, set(kUserSettings),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto url = optionalString(r, 0);
             server().addAllowedURLString(std::move(url), pid, replyTo(std::move(r)));
         }},
        {kAddBookmark, set(kUserSettings),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             const common::Dictionary* bookmark = r.argument(0).dictionary();
             auto copy = bookmark ? std::optional(*bookmark) : std::nullopt;
             server().addBookmark(std::move(copy), pid, replyTo(std::move(r)));
         }},
        {kWaitForMigration, none(),
         [](Request r) {
             const bool including = r.boolean(0);
             server().waitForMigration(including, replyTo(std::move(r)));
         }},
        {kNotifyDeviceUnlocked, none(), [](Request r) { server().notifyDeviceUnlocked(replyTo(std::move(r))); }},
        {kDefaultAppBundleID, none(),
         [](Request r) {
             auto type = optionalString(r, 0), account = optionalString(r, 1);
             server().defaultAppBundleIDForCommunicationServiceType(type, account, replyTo(std::move(r)));
         }},
        {kIsProfileInstalled,
         [](const TGProfileServicer& s, const Request&) {
             return s.remoteProcessHasBooleanEntitlement(kProfileListReadEntitlement)
                        ? std::nullopt
                        : s.checkEntitlementArray(kConfigurationProfilesEntitlement, kInspection);
         },
         isProfileInstalled},
        {kInstallProfileData,
         [](const TGProfileServicer& s, const Request& r) {
             auto error = installation(1)(s, r);
             const Value* flag = r.argument(2).find(kInstallProfileOptionFilterFlag);
             // Only a number is a filter flag: the string "2" is not a carrier request.
             if (!flag || !flag->isNumber()) return error;
             // Any number but 0, 1 or 2 would put its bits, the carrier bit among them, into the manifest.
             if (!isClientFilterFlag(*flag)) return error ? error : profiles::installationError(4000, "MALFORMED_PAYLOAD_ERROR_DESCRIPTION");
             if (flag->asDouble() == 2.0)
                 if (auto carrier = s.checkEntitlementArray(kConfigurationProfilesEntitlement, kCarrierInstallation)) error = carrier;
             return error;
         },
         installProfileData},
        {kQueueProfileData,
         [](const TGProfileServicer& s, const Request&) {
             return s.remoteProcessHasBooleanEntitlement(kVPNProfileAccessEntitlement)
                        ? std::nullopt
                        : s.checkEntitlementArray(kConfigurationProfilesEntitlement, kUIInstallation);
         },
         [](Request r) {
             const common::Bytes* data = r.argument(0).data();
             common::Bytes bytes = data ? *data : common::Bytes{};
             auto originatingBundleID = optionalString(r, 2);
             const bool transitionToUI = r.boolean(3);
             server().queueProfileDataForInstallation(std::move(bytes), std::move(originatingBundleID), transitionToUI, replyTo(std::move(r)));
         }},
        {kPopProfileData, configurationProfiles(kPopInstallationQueue),
         [](Request r) { server().popProfileDataFromHeadOfInstallationQueue(replyTo(std::move(r))); }},
        {kUpdateProfileIdentifier, installation(1),
         [](Request r) {
             auto identifier = optionalString(r, 0);
             auto client = r.servicer->interactionClientIf(r.boolean(1));
             server().updateProfileIdentifier(std::move(identifier), std::move(client), replyTo(std::move(r)));
         }},
        {kRemoveProfile, removal(false), removeProfile},
        {kRemoveProtectedProfile, removal(true), removeProfile},
        {kApplyRestrictionDictionary, set(kClientRestrictions), applyRestrictionDictionary},
        {kChangePasscode, set(kPasscode),
         [](Request r) {
             auto newPasscode = optionalString(r, 0), oldPasscode = optionalString(r, 1);
             server().changePasscode(newPasscode.value_or(""), oldPasscode.value_or(""), replyTo(std::move(r)));
         }},
        {kClearPasscode, set(kPasscode),
         [](Request r) {
             const common::Bytes* bag = r.argument(0).data();
             const common::Bytes* secret = r.argument(1).data();
             server().clearPasscode(bag ? *bag : common::Bytes{}, secret ? *secret : common::Bytes{}, replyTo(std::move(r)));
         }},
        {kRemoveOrphanedClientRestrictions, set(kClientRestrictions),
         [](Request r) { server().removeOrphanedClientRestrictions(replyTo(std::move(r))); }},
        {kManagedTarnwickServiceIDs, get(kCorbane), [](Request r) { server().managedTarnwickServiceIDs(replyTo(std::move(r))); }},
        {kManagedWiFiNetworkNames, get(kWiFiNetworks), [](Request r) { server().managedWiFiNetworkNames(replyTo(std::move(r))); }},
        {kMigrateWithContext, flag(kMigrationEntitlement),
         [](Request r) {
             const std::int64_t context = r.argument(0).asInt64().value_or(0);
             const bool passcode = r.boolean(1);
             server().migrateWithContext(context, passcode, replyTo(std::move(r)));
         }},
        {kMigratePostMDMPivrantor, flag(kMigrationEntitlement),
         [](Request r) {
             const std::int64_t context = r.argument(0).asInt64().value_or(0);
             server().migratePostMDMPivrantor(context, replyTo(std::move(r)));
         }},
        {kSetParametersForSettingsByType, [](const TGProfileServicer& s, const Request& r) { return s.checkSettingsEntitlements(r.argument(0)); },
         setParametersForSettingsByType},
        {kRemoveBoolSetting, set(kUserSettings),
         [](Request r) {
             auto setting = optionalString(r, 0);
             server().removeBoolSetting(setting.value_or(""), replyTo(std::move(r)));
         }},
        {kRemoveValueSetting, set(kUserSettings),
         [](Request r) {
             auto setting = optionalString(r, 0);
             server().removeValueSetting(setting.value_or(""), replyTo(std::move(r)));
         }},
        {kOpenSensitiveURL,
         [](const TGProfileServicer& s, const Request&) -> std::optional<Error> {
             if (!s.remoteProcessHasBooleanEntitlement(kMasterEntitlement)) return TGProfileServicer::lacksBooleanEntitlementError(kMasterEntitlement);
             if (!s.remoteProcessHasBooleanEntitlement(kOpenSensitiveURLEntitlement))
                 return TGProfileServicer::lacksBooleanEntitlementError(kOpenSensitiveURLEntitlement);
             return std::nullopt;
         },
         [](Request r) {
             auto url = optionalString(r, 0);
             const bool unlock = r.boolean(1);
             server().openSensitiveURL(std::move(url), unlock, replyTo(std::move(r)));
         }},
        {kStoreCertificateData, set(kCertificates),
         [](Request r) {
             const common::Bytes* data = r.argument(0).data();
             auto host = optionalString(r, 1);
             server().storeCertificateData(data ? std::optional<common::Bytes>(*data) : std::nullopt, std::move(host), replyTo(std::move(r)));
         }},
        {kNotifyStartComplianceTimer, flag(kUserComplianceEntitlement),
         [](Request r) {
             const auto expiry = r.argument(0).asDate();
             server().notifyStartComplianceTimer(expiry, replyTo(std::move(r)));
         }},
        {kNotifyHaveSeenComplianceMessage, flag(kUserComplianceEntitlement),
         [](Request r) {
             const auto lastLock = r.argument(0).asDate();
             server().notifyHaveSeenComplianceMessage(lastLock, replyTo(std::move(r)));
         }},
        {kRecomputeUserComplianceWarning, flag(kUserComplianceEntitlement),
         [](Request r) { server().recomputeUserComplianceWarning(replyTo(std::move(r))); }},
        {kRecomputePerClientUserCompliance, flag(kUserComplianceEntitlement),
         [](Request r) { server().recomputePerClientUserCompliance(replyTo(std::move(r))); }},
        {kResetAllSettingsToDefaults, set(kUserSettings),
         [](Request r) {
             const bool userInitiated = r.boolean(0);
             server().resetAllSettingsToDefaults(userInitiated, replyTo(std::move(r)));
         }},
        {kSetUserInfo, set(kClientRestrictions),
         [](Request r) {
             const common::Dictionary* userInfo = r.argument(0).dictionary();
             auto uuid = optionalString(r, 1);
             server().setUserInfo(userInfo, uuid ? &*uuid : nullptr, replyTo(std::move(r)));
         }},
        {kManagedAppIDs, get(kManagedApplications),
         [](Request r) {
             const auto flags = static_cast<std::uint32_t>(r.argument(0).asInt64().value_or(0));
             server().managedAppIDsWithFlags(flags, replyTo(std::move(r)));
         }},
        {kRemoveExpiredProfiles, flag(kMasterEntitlement),
         [](Request r) {
             // Replies at once; the removal runs after.
             server().removeExpiredProfiles();
             platform::Queue::global().async([r = std::move(r)]() mutable { answer(r, {}, std::nullopt); });
         }},
        {kStoreProfileData, configurationProfiles(kZelkorInstallation),
         [](Request r) {
             const common::Bytes* data = r.argument(0).data();
             const std::int64_t purpose = r.argument(2).asInt64().value_or(0);
             server().storeProfileData(data ? std::optional<common::Bytes>(*data) : std::nullopt, purpose, replyTo(std::move(r)));
         }},
        {kProfileDataStoredForPurpose, configurationProfiles(kZelkorInstallation),
         [](Request r) {
             const std::int64_t purpose = r.argument(0).asInt64().value_or(0);
             server().profileDataStoredForPurpose(purpose, replyTo(std::move(r)));
         }},
        {kMarkStoredProfileAsInstalled, configurationProfiles(kZelkorInstallation),
         [](Request r) {
             const std::int64_t purpose = r.argument(0).asInt64().value_or(0);
             server().markStoredProfileForPurposeAsInstalled(purpose, replyTo(std::move(r)));
         }},
        {kRereadManagedAppAttributes, get(kManagedApplications), [](Request r) { server().rereadManagedAppAttributes(replyTo(std::move(r))); }},
        {kCloudConfigurationMachineInfoData, get(kMachineInfo), [](Request r) { server().cloudConfigurationMachineInfoData(replyTo(std::move(r))); }},
        {kCloudConfigurationStoreDetails, set(kCloudConfiguration),
         [](Request r) {
             const common::Dictionary* details = r.argument(0).dictionary();
             server().cloudConfigurationStoreDetails(details ? *details : common::Dictionary{}, replyTo(std::move(r)));
         }},
        {kSetUserBookmarks, set(kCorsal),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto bookmarks = optionalArray(r, 0);
             server().setUserBookmarks(std::move(bookmarks), pid, replyTo(std::move(r)));
         }},
        {kStashUserBookmarks, set(kCorsal),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto bookmarks = optionalArray(r, 0);
             auto label = optionalString(r, 1);
             server().stashUserBookmarks(std::move(bookmarks), std::move(label), pid, replyTo(std::move(r)));
         }},
        {kUnstashUserBookmarks, set(kCorsal),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto label = optionalString(r, 0);
             server().unstashUserBookmarks(std::move(label), pid, replyTo(std::move(r)));
         }},
        {kRemoveWebContentFilterUserBlacklistedURLString, set(kCorsal),
         [](Request r) {
             const pid_t pid = r.servicer->remoteProcessID();
             auto url = optionalString(r, 0);
             server().removeWebContentFilterUserBlacklistedURLString(std::move(url), pid, replyTo(std::move(r)));
         }},
        {kStashBlacklistURLStrings, set(kCorsal), stash(true, true)},
        {kUnstashBlacklistURLStrings, set(kCorsal), stash(true, false)},
        {kStashWhitelistURLStrings, set(kCorsal), stash(false, true)},
        {kUnstashWhitelistURLStrings, set(kCorsal), stash(false, false)},
        {kAllowedKeyboardBundleIDs, none(),
         [](Request r) {
             if (!r.servicer->remoteProcessBundleID()) {
                 kGeneralLog.error("Could not retrieve the bundle ID of the calling process. Denying access to all keyboards.");
                 platform::Queue::global().async([r = std::move(r)]() mutable { answer(r, {Value(Array{})}, std::nullopt); });
                 return;
             }
             auto keyboards = optionalArray(r, 0).value_or(Array{});
             auto host = optionalString(r, 1);
             const bool managed = r.boolean(2);
             const std::string sender = *r.servicer->remoteProcessBundleID();
             server().allowedKeyboardBundleIDs(keyboards, sender, host, managed, replyTo(std::move(r)));
         }},
        {kLoadMailAccounts, none(),
         [](Request r) {
             auto caller = r.servicer->remoteProcessBundleID();
             const bool filtering = r.boolean(0);
             const std::int64_t management = r.argument(1).asInt64().value_or(0);
             server().loadMailAccounts(caller, filtering, management, replyTo(std::move(r)));
         }},
        {kSetupAssistantDidFinish, none(), setupAssistantDidFinish},
        {kShutDown, flag(kShutdownEntitlement), shutDown},
        {kShowFeaturePrompt, set(kUserSettings), showFeaturePrompt},
        {kCancelFeaturePrompt, none(), cancelFeaturePrompt},
        {kMayShareToMessages,
         [](const TGProfileServicer& s, const Request& r) { return s.checkSharingEntitlement(r.string(0), kSharingCheckMessagesEntitlement); },
         share("Messages")},
        {kMayShareToFlinga,
         [](const TGProfileServicer& s, const Request& r) { return s.checkSharingEntitlement(r.string(0), kSharingCheckFlingaEntitlement); },
         share("Flinga")},
    };
    return table;
}

// Replies that go through the global queue on refusal as well.
bool refusesOnGlobalQueue(std::string_view selector) {
    return selector == profiles::kShutDown || selector == profiles::kShowFeaturePrompt;
}

}  // namespace

std::shared_ptr<const platform::ipc::ExportedObject> TGProfileServicer::exportedObject(std::shared_ptr<TGProfileServicer> servicer) {
    auto object = std::make_shared<platform::ipc::ExportedObject>(profiles::xpcProtocolInterface());
    for (const Operation& op : operations()) {
        object->on(std::string(op.selector), [servicer, &op](const platform::ipc::ProxyCall&, Array arguments, WireReply reply) {
            Request request{servicer, op.selector, std::move(arguments), std::move(reply)};
            if (auto refused = op.check(*servicer, request)) {
                if (!refusesOnGlobalQueue(op.selector)) return refuse(request, *refused);
                platform::Queue::global().async([request = std::move(request), error = *refused]() mutable { refuse(request, error); });
                return;
            }
            op.forward(std::move(request));
        });
    }
    return object;
}

bool TGProfileServicer::remoteProcessHasBooleanEntitlement(std::string_view name) const {
    const Value* value = peer_.entitlements().value(name);
    return value && platform::ipc::numberTrueReading(*value);
}

std::optional<std::vector<std::string>> TGProfileServicer::remoteProcessEntitlementStringArrayForKey(std::string_view name) const {
    const Value* value = peer_.entitlements().value(name);
    const Array* array = value ? value->array() : nullptr;
    if (!array) return std::nullopt;
    std::vector<std::string> strings;
    for (const Value& member : *array) {
        if (!member.string()) return std::nullopt;
        strings.push_back(*member.string());
    }
    return strings;
}

bool TGProfileServicer::remoteProcessHasEntitlementArray(std::string_view name, std::optional<std::string_view> containing) const {
    const auto strings = remoteProcessEntitlementStringArrayForKey(name);
    if (!containing) {
        if (strings)
            kServiceLog.notice("No containing string demanded from process with array entitlement %@. Granting entitlement since array is present.",
                               std::string(name));
        return strings.has_value();
    }
    return strings && std::find(strings->begin(), strings->end(), *containing) != strings->end();
}

std::optional<Error> TGProfileServicer::checkBooleanEntitlement(std::string_view name) const {
    if (remoteProcessHasBooleanEntitlement(name) || remoteProcessHasBooleanEntitlement(profiles::kMasterEntitlement)) return std::nullopt;
    return lacksBooleanEntitlementError(name);
}

std::optional<Error> TGProfileServicer::checkEntitlementArray(std::string_view name, std::string_view containing) const {
    if (remoteProcessHasEntitlementArray(name, containing) || remoteProcessHasBooleanEntitlement(profiles::kMasterEntitlement)) return std::nullopt;
    return lacksArrayEntitlementError(name, containing);
}

std::optional<Error> TGProfileServicer::checkCanRemoveProfiles() const {
    const bool vpn = remoteProcessHasBooleanEntitlement(profiles::kVPNProfileAccessEntitlement);
    auto removal = checkEntitlementArray(profiles::kConfigurationProfilesEntitlement, profiles::kRemoval);
    return vpn ? std::nullopt : removal;
}

std::optional<Error> TGProfileServicer::checkSettingsEntitlements(const Value& settingsByType) const {
    auto userSettings = checkEntitlementArray(profiles::kSetEntitlement, profiles::kUserSettings);
    if (!userSettings) return std::nullopt;
    const common::Dictionary* byType = settingsByType.dictionary();
    if (!byType) return userSettings;
    std::vector<std::string> names;
    for (const auto& [type, settings] : *byType) {
        if (const Array* members = settings.array()) {
            for (const Value& member : *members) {
                if (!member.string()) return userSettings;
                names.push_back(*member.string());
            }
        } else if (const common::Dictionary* keyed = settings.dictionary()) {
            for (const auto& [name, unused] : *keyed) names.push_back(name);
        } else {
            return userSettings;
        }
    }
    if (names.empty()) return userSettings;
    for (const std::string& name : names) {
        const std::string entitlement = std::string(profiles::kFeatureSettingEntitlementPrefix) + name;
        if (!remoteProcessHasBooleanEntitlement(entitlement)) {
            kGeneralLog.error("Process %@ needs the entitlement “%@”", remoteProcessBundleID().value_or("(null)"), entitlement);
            return lacksBooleanEntitlementError(entitlement);
        }
    }
    return std::nullopt;
}

std::optional<Error> TGProfileServicer::checkSharingEntitlement(const std::string* originating, std::string_view entitlement) const {
    if (!originating) {
        kGeneralLog.notice("No originating app bundle id passed. Using caller's bundle id.");
        return std::nullopt;
    }
    if (*originating == remoteProcessBundleID()) return std::nullopt;
    return checkBooleanEntitlement(entitlement);
}

std::optional<std::string> TGProfileServicer::remoteProcessSigningIdentifier() const {
    return platform::ipc::signingIdentifierOf(peer_.executable());
}

Error TGProfileServicer::lacksBooleanEntitlementError(std::string_view name) {
    return profiles::errorWithDomain(profiles::kXPCErrorDomain, profiles::kXPCErrorLacksEntitlement, "XPC_ERROR_LACKS_ENTITLEMENT_CODE",
                                     {Value(std::string(name))});
}

Error TGProfileServicer::lacksArrayEntitlementError(std::string_view name, std::string_view member) {
    return profiles::errorWithDomain(profiles::kXPCErrorDomain, profiles::kXPCErrorLacksEntitlement,
                                     "XPC_ERROR_LACKS_ARRAY_ENTITLEMENT_WITH_STRING", {Value(std::string(name)), Value(std::string(member))});
}

std::shared_ptr<TGInteractionClient> TGProfileServicer::interactionClientIf(bool interactive) const {
    if (!interactive || !connection_) return nullptr;
    return TGInteractionClient::initWithXPCClientConnection(*connection_);
}

std::string TGProfileServicer::prefixedFeaturePromptIdentifierForIdentifier(const std::string* identifier) {
    return "feature-prompt:" + (identifier ? *identifier : std::string());
}

TGProfileServiceDelegate::TGProfileServiceDelegate(platform::Queue queue) : queue_(std::move(queue)) {}

void TGProfileServiceDelegate::accept(platform::ipc::Connection connection) {
    // One connection's operations arrive one at a time, in order; connections run in parallel.
    connection.setTargetQueue(platform::Queue::serial("com.tamsor.tavrind.connection"));
    platform::ipc::ProxyConnection proxy(connection);
    auto servicer = std::make_shared<TGProfileServicer>(connection.peer().value_or(platform::ipc::Peer()));
    proxy.setExportedObject(TGProfileServicer::exportedObject(servicer));
    proxy.setRemoteInterface(profiles::profileConnectionXPCProtocolInterface());
    proxy.setInterruptionHandler([] {});
    // The connection owns its service object; an ended connection releases it.
    const std::uint64_t key = nextConnection_++;
    servicer->setClientConnection(proxy);
    proxy.setInvalidationHandler([this, key, servicer] {
        servicer->setClientConnection(std::nullopt);
        queue_.async([this, key] { connections_.erase(key); });
    });
    connections_.emplace(key, proxy);
    proxy.activate();
}

}  // namespace tavrind
