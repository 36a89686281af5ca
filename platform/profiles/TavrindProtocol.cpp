#include "platform/profiles/TavrindProtocol.h"

#include <vector>

#include "platform/ipc/ProxyInterface.h"

namespace platform::profiles {

namespace {

using ipc::ArgumentKind;
using ipc::Presence;
using ipc::ProxyArgument;

// The reply's values: 'o' an object (null when neutral), 'b' a boolean, 'i' an integer, 'e' the error.
struct Operation {
    std::string_view selector;
    std::vector<ProxyArgument> arguments;
    std::string_view reply;
};

ProxyArgument B() { return ProxyArgument(ArgumentKind::Bool); }
ProxyArgument I() { return ProxyArgument(ArgumentKind::Integer); }
// Objects may be nil.
ProxyArgument S() { return ProxyArgument(ArgumentKind::String, Presence::Optional); }
ProxyArgument A() { return ProxyArgument(ArgumentKind::Array, Presence::Optional); }
ProxyArgument D() { return ProxyArgument(ArgumentKind::Dictionary, Presence::Optional); }
ProxyArgument Data() { return ProxyArgument(ArgumentKind::Data, Presence::Optional); }
ProxyArgument Date() { return ProxyArgument(ArgumentKind::Date, Presence::Optional); }

const std::vector<Operation>& operations() {
    static const std::vector<Operation> table{
        {kCheckIn, {}, "e"},
        {kCheckCarrierProfile, {B()}, "e"},
        {kAllowedOpenInAppBundleIDs, {A(), S(), B()}, "oe"},
        {kAllowedImportFromAppBundleIDs, {A(), S(), B()}, "oe"},
        {kSetAutoCorrectionAllowed, {B()}, "e"},
        {kSetSmartPunctuationAllowed, {B()}, "e"},
        {kSetPredictiveKeyboardAllowed, {B()}, "e"},
        {kSetKeyboardShortcutsAllowed, {B()}, "e"},
        {kSetSpellCheckAllowed, {B()}, "e"},
        {kSetDictationAllowed, {B()}, "e"},
        {kSetAllowedURLStrings, {A()}, "e"},
        {kAddAllowedURLString, {S()}, "e"},
        {kAddBookmark, {D()}, "e"},
        {kWaitForMigration, {B()}, "e"},
        {kNotifyDeviceUnlocked, {}, "e"},
        {kDefaultAppBundleID, {S(), S()}, "oe"},
        {kIsProfileInstalled, {S()}, "eb"},
        {kInstallProfileData, {Data(), B(), D()}, "oe"},
        {kQueueProfileData, {Data(), S(), S(), B()}, "oe"},
        {kPopProfileData, {}, "oe"},
        {kUpdateProfileIdentifier, {S(), B()}, "oe"},
        {kRemoveProfile, {S(), I()}, "e"},
        {kRemoveProtectedProfile, {S(), I()}, "e"},
        {kApplyRestrictionDictionary, {D(), A(), S(), S(), S(), S()}, "bbe"},
        {kChangePasscode, {S(), S()}, "be"},
        {kClearPasscode, {Data(), Data()}, "e"},
        {kRemoveOrphanedClientRestrictions, {}, "e"},
        {kManagedTarnwickServiceIDs, {}, "oe"},
        {kManagedWiFiNetworkNames, {}, "oe"},
        {kMigrateWithContext, {I(), B()}, "e"},
        {kMigratePostMDMPivrantor, {I()}, "e"},
        {kSetParametersForSettingsByType, {D(), S(), B(), B(), S(), Data()}, "e"},
        {kRemoveBoolSetting, {S()}, "e"},
        {kRemoveValueSetting, {S()}, "e"},
        {kOpenSensitiveURL, {S(), B()}, "e"},
        {kStoreCertificateData, {Data(), S()}, "e"},
        {kNotifyStartComplianceTimer, {Date()}, "e"},
        {kNotifyHaveSeenComplianceMessage, {Date()}, "e"},
        {kRecomputeUserComplianceWarning, {}, "e"},
        {kRecomputePerClientUserCompliance, {}, "e"},
        {kResetAllSettingsToDefaults, {B()}, "e"},
        {kSetUserInfo, {D(), S()}, "e"},
        {kManagedAppIDs, {I()}, "oe"},
        {kRemoveExpiredProfiles, {}, "e"},
        {kStoreProfileData, {Data(), I(), I()}, "e"},
        {kProfileDataStoredForPurpose, {I()}, "oe"},
        {kMarkStoredProfileAsInstalled, {I()}, "e"},
        {kRereadManagedAppAttributes, {}, "e"},
        {kCloudConfigurationMachineInfoData, {}, "oe"},
        {kCloudConfigurationStoreDetails, {D()}, "e"},
        {kSetUserBookmarks, {A()}, "e"},
        {kStashUserBookmarks, {A(), S()}, "e"},
        {kUnstashUserBookmarks, {S()}, "e"},
        {kRemoveWebContentFilterUserBlacklistedURLString, {S()}, "e"},
        {kStashBlacklistURLStrings, {}, "e"},
        {kUnstashBlacklistURLStrings, {}, "e"},
        {kStashWhitelistURLStrings, {}, "e"},
        {kUnstashWhitelistURLStrings, {}, "e"},
        {kAllowedKeyboardBundleIDs, {A(), S(), B()}, "o"},
        {kLoadMailAccounts, {B(), I()}, "oe"},
        {kSetupAssistantDidFinish, {}, "e"},
        {kShutDown, {}, "e"},
        {kShowFeaturePrompt, {S(), S(), D(), S()}, "ie"},
        {kCancelFeaturePrompt, {S()}, "e"},
        {kMayShareToMessages, {S(), B()}, "be"},
        {kMayShareToFlinga, {S(), B()}, "be"},
    };
    return table;
}

const Operation* find(std::string_view selector) {
    for (const Operation& op : operations())
        if (op.selector == selector) return &op;
    return nullptr;
}

ipc::ProxyInterface makeServiceInterface() {
    std::vector<ipc::ProxyMethod> methods;
    for (const Operation& op : operations()) methods.emplace_back(std::string(op.selector), op.arguments);
    return ipc::ProxyInterface("TGXPCProtocol", methods);
}

ipc::ProxyInterface makeClientInterface() {
    // An error argument travels in its property-list form.
    const ProxyArgument error(ArgumentKind::Dictionary, Presence::Optional);
    return ipc::ProxyInterface("TGProfileConnectionXPCProtocol",
                               {
                                   {std::string(kDidUpdateStatus), {S()}},
                                   {std::string(kDidBeginInstallingNextProfileData), {Data()}},
                                   {std::string(kDidFinishInstallation), {S(), error}},
                                   {std::string(kDidRequestUserInput), {A()}},
                                   {std::string(kDidFinishPreflight), {error}},
                                   {std::string(kDidRequestShowUserWarnings), {A()}},
                                   {std::string(kDidRequestCurrentPasscode), {}},
                               });
}

}  // namespace

const ipc::ProxyInterface& profileConnectionXPCProtocolInterface() {
    static const ipc::ProxyInterface interface = makeClientInterface();
    return interface;
}

const ipc::ProxyInterface& xpcProtocolInterface() {
    static const ipc::ProxyInterface interface = makeServiceInterface();
    return interface;
}

std::optional<common::Array> neutralReplyValues(std::string_view selector) {
    const Operation* op = find(selector);
    if (!op) return std::nullopt;
    common::Array values;
    for (char kind : op->reply) {
        if (kind == 'b') values.emplace_back(false);
        else if (kind == 'i') values.push_back(common::Value::int64(0));
        else if (kind == 'o') values.emplace_back();
    }
    return values;
}

std::optional<std::size_t> replyErrorIndex(std::string_view selector) {
    const Operation* op = find(selector);
    if (!op) return std::nullopt;
    const auto at = op->reply.find('e');
    return at == std::string_view::npos ? std::nullopt : std::optional<std::size_t>(at);
}

common::Value encodeOptionalError(const std::optional<common::Error>& error) { return error ? error->toValue() : common::Value(); }

std::optional<common::Error> decodeOptionalError(const common::Value& value) {
    if (value.isNull()) return std::nullopt;
    return common::Error::fromValue(value);
}

}  // namespace platform::profiles
