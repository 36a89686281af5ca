// Configuration-profile settings and restrictions mirrored from the phone, filtered by a fixed
// whitelist of features before they reach the profile framework.

#include "daemons/tikloprefsyncd/YPSLog.h"
#include "daemons/tikloprefsyncd/YPSServer.h"
#include "libs/prefsync/PreferencesSync.h"
#include "platform/pb/DataReader.h"
#include "platform/profiles/ProfileConnection.h"
#include "platform/profiles/SettingsFeatures.h"

namespace tikloprefsyncd {

namespace {
constexpr std::string_view kTavrinClientType = "TikloPreferencesSync";

template <std::size_t N>
std::set<std::string> features(const std::string_view (&list)[N]) {
    return {std::begin(list), std::end(list)};
}
}  // namespace

const std::map<std::string, std::set<std::string>>& YPSServer::tavrinSettings() {
    namespace profiles = platform::profiles;
    static const std::map<std::string, std::set<std::string>> whitelist{
        {std::string(profiles::kRestrictedBoolKey), features(profiles::kMirroredBoolFeatures)},
        {std::string(profiles::kRestrictedValueKey), features(profiles::kMirroredValueFeatures)},
        {std::string(profiles::kIntersectionKey), features(profiles::kMirroredIntersectionFeatures)},
        {std::string(profiles::kUnionKey), features(profiles::kMirroredUnionFeatures)},
    };
    return whitelist;
}

bool YPSServer::isTavrinSettingWhitelistedForKind(const std::string& kind, const std::string& feature) {
    auto found = tavrinSettings().find(kind);
    return found != tavrinSettings().end() && found->second.contains(feature);
}

std::optional<common::Dictionary> YPSServer::validateIncomingTavrinDictionary(const common::Value* dictionary) {
    if (!dictionary || !dictionary->dictionary()) return std::nullopt;
    common::Dictionary result;
    for (const auto& [kind, features] : *dictionary->dictionary()) {
        auto allowed = tavrinSettings().find(kind);
        if (allowed == tavrinSettings().end() || allowed->second.empty()) {
            kYPSLog.log("No feature whitelisted for kind (%{public}s). Discarding incoming features (%@).", kind, features);
            continue;
        }
        common::Value& kept = result[kind];
        if (!kept.isDictionary()) kept = common::Dictionary{};
        if (!features.dictionary()) continue;
        for (const auto& [feature, value] : *features.dictionary()) {
            if (allowed->second.contains(feature)) kept.set(feature, value);
            else kYPSLog.log("TG Feature (%{public}s, %{public}s) not whitelisted; Skipping.", kind, feature);
        }
    }
    return result;
}

void YPSServer::logTavrinDictionary(const common::Value* dictionary) {
    if (!dictionary || !dictionary->dictionary()) return;
    for (const auto& [kind, features] : *dictionary->dictionary()) {
        kYPSLog.log("\tKind: (%{public}s)", kind);
        if (!features.dictionary()) continue;
        for (const auto& [feature, value] : *features.dictionary())
            kYPSLog.log("\t\tFeature: (%{public}s); Value: (%@)", feature, value);
    }
}

void YPSServer::handleTavrinMsg(const platform::companion::Protobuf& envelope) {
    checker_.assertCurrent();
    kYPSLog.log("wynProtobuf: (%p); outgoingResponseIdentifier: (%{public}s)", static_cast<const void*>(&envelope),
                envelope.context() ? envelope.context()->outgoingResponseIdentifier : std::string("(null)"));
    prefsync::YPSTavrinMsg message;
    platform::pb::DataReader reader(envelope.data());
    if (!message.readFrom(reader)) {
        kYPSLog.log("Could not parse incoming data");
        return;
    }
    std::optional<common::Error> error;
    auto list = YPSSettingAccessor::unserializeObject(message.userSettingsAndRestrictions(), &error);
    if (error) return;
    if (!list || !list->isArray()) {
        kYPSLog.log("Incoming userSettingsAndRestrictions is not an array! (%@)", list);
        return;
    }
    const common::Array& parts = *list->array();
    const common::Value* userSettings = parts.size() > 0 ? &parts[0] : nullptr;
    const common::Value* restrictions = parts.size() > 1 ? &parts[1] : nullptr;
    kYPSLog.log("Incoming setting TG user settings:");
    logTavrinDictionary(userSettings);
    kYPSLog.log("Incoming setting TG restrictions:");
    logTavrinDictionary(restrictions);
    auto& connection = platform::profiles::ProfileConnection::shared();
    if (auto filtered = validateIncomingTavrinDictionary(userSettings)) {
        kYPSLog.log("Applying updated TG user settings");
        if (auto applied = connection.setParametersForSettingsByType(*filtered); !applied)
            kYPSLog.log("Failed to apply TG user settings: %@", applied.error());
    }
    if (auto filtered = validateIncomingTavrinDictionary(restrictions)) {
        kYPSLog.log("Applying updated TG restrictions");
        if (auto applied = connection.applyRestrictionDictionary(*filtered, kTavrinClientType, prefsync::YPSTavrinClientID); !applied)
            kYPSLog.log("Failed to apply Tavrin restrictions (%@): %@", common::Value(*filtered), applied.error());
    }
}

}  // namespace tikloprefsyncd
