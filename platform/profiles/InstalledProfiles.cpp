#include "platform/profiles/InstalledProfiles.h"

#include "common/plist/PropertyList.h"
#include "platform/sharedstate/SharedStateFile.h"

namespace platform::profiles {

namespace {

constexpr std::string_view kProfilesKey = "Profiles";

// The wearer's processes install and remove profiles as well as root's.
const sharedstate::SharedStateFile& stateFile() {
    static const sharedstate::SharedStateFile file("profiles", kInstalledProfilesFileName);
    return file;
}

common::Dictionary readState() { return stateFile().read().value_or(common::Dictionary{}); }

common::Array profilesOf(const common::Dictionary& state) {
    auto found = state.find(std::string(kProfilesKey));
    return found != state.end() && found->second.array() ? *found->second.array() : common::Array{};
}

std::optional<std::string> text(const common::Value& record, std::string_view key) {
    const std::string* value = record.stringAt(key);
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

ProfileInfo infoOf(const common::Value& record) {
    ProfileInfo info{text(record, "FriendlyName"), text(record, "ProfileDescription"), text(record, "Identifier"),
                     text(record, "UUID"), text(record, "Organization"), std::nullopt};
    if (const auto* date = record.find("ExpiryDate")) info.expiryDate = date->asDate();
    return info;
}

}  // namespace

common::Result<common::Dictionary> installedProfilesState() { return stateFile().read(); }

common::Result<void> setInstalledProfilesState(common::Dictionary state) {
    return stateFile().update([&](common::Dictionary& current) -> common::Result<void> {
        current = std::move(state);
        return {};
    });
}

std::vector<ProfileInfo> installedConfigurationProfileInfo(std::optional<ProfileInfo>* mdmProfile) {
    std::vector<ProfileInfo> profiles;
    if (mdmProfile) mdmProfile->reset();
    for (const auto& record : profilesOf(readState())) {
        if (record.boolAt("IsMDM").value_or(false)) {
            if (mdmProfile) *mdmProfile = infoOf(record);
            continue;
        }
        profiles.push_back(infoOf(record));
    }
    return profiles;
}

std::optional<common::Bytes> installedProfileDataWithIdentifier(std::string_view identifier) {
    for (const auto& record : profilesOf(readState()))
        if (const auto* id = record.stringAt("Identifier"); id && *id == identifier)
            if (const auto* data = record.dataAt("Data")) return *data;
    return std::nullopt;
}

common::Result<std::string> installProfileData(const common::Bytes& data) {
    std::string installed;
    TRY(stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        if (auto failure = state.find("InstallError"); failure != state.end())
            if (auto error = common::Error::fromValue(failure->second)) return common::fail(std::move(*error));
        auto document = common::plist::read(data);
        const std::string* identifier = document ? document->stringAt("PayloadIdentifier") : nullptr;
        if (!identifier)
            return common::fail(common::Error("TGProfileErrorDomain", 1000, "The profile could not be read."));
        common::Array profiles = profilesOf(state);
        std::erase_if(profiles, [&](const common::Value& record) {
            const std::string* id = record.stringAt("Identifier");
            return id && *id == *identifier;
        });
        common::Dictionary record{{"Identifier", *identifier}, {"Data", data}};
        if (const auto* name = document->stringAt("PayloadDisplayName")) record["FriendlyName"] = *name;
        if (const auto* uuid = document->stringAt("PayloadUUID")) record["UUID"] = *uuid;
        if (const auto* organization = document->stringAt("PayloadOrganization")) record["Organization"] = *organization;
        if (const auto* description = document->stringAt("PayloadDescription")) record["ProfileDescription"] = *description;
        profiles.emplace_back(std::move(record));
        state[std::string(kProfilesKey)] = std::move(profiles);
        installed = *identifier;
        return {};
    }));
    return installed;
}

void removeProfileWithIdentifier(std::string_view identifier) {
    (void)stateFile().update([&](common::Dictionary& state) -> common::Result<void> {
        common::Array profiles = profilesOf(state);
        const auto removed = std::erase_if(profiles, [&](const common::Value& record) {
            const std::string* id = record.stringAt("Identifier");
            return id && *id == identifier;
        });
        if (removed == 0) return common::fail(common::PlatformError::NotFound, "no such profile");  // nothing to write
        state[std::string(kProfilesKey)] = std::move(profiles);
        return {};
    });
}

}  // namespace platform::profiles
