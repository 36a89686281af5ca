#include "platform/profiles/InstalledProfiles.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::profiles {

namespace {

constexpr std::string_view kProfilesKey = "Profiles";

common::Dictionary readState() {
    auto value = common::plist::readFile(installedProfilesFile());
    if (!value || !value->dictionary()) return {};
    return *value->dictionary();
}

common::Result<void> writeState(const common::Dictionary& state) {
    std::filesystem::create_directories(installedProfilesFile().parent_path());
    TRY_ASSIGN(auto bytes, common::plist::write(common::Value(state), common::plist::Format::Binary));
    return common::fs::writeFileAtomically(installedProfilesFile(), bytes, 0644);
}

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

std::filesystem::path installedProfilesFile() {
    return common::fs::platformStateDir() / "profiles" / kInstalledProfilesFileName;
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
    common::Dictionary state = readState();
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
    TRY(writeState(state));
    return *identifier;
}

void removeProfileWithIdentifier(std::string_view identifier) {
    common::Dictionary state = readState();
    common::Array profiles = profilesOf(state);
    const auto removed = std::erase_if(profiles, [&](const common::Value& record) {
        const std::string* id = record.stringAt("Identifier");
        return id && *id == identifier;
    });
    if (removed == 0) return;
    state[std::string(kProfilesKey)] = std::move(profiles);
    (void)writeState(state);
}

}  // namespace platform::profiles
