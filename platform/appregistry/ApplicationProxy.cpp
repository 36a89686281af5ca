#include "platform/appregistry/ApplicationProxy.h"

namespace platform::appregistry {

namespace {

void setOptional(common::Dictionary& out, const char* key, const std::optional<std::string>& value) {
    if (value) out.emplace(key, *value);
}
void setOptional(common::Dictionary& out, const char* key, const std::optional<std::int64_t>& value) {
    if (value) out.emplace(key, common::Value::int64(*value));
}
void setOptional(common::Dictionary& out, const char* key, const std::optional<std::uint64_t>& value) {
    if (value) out.emplace(key, common::Value::uint64(*value));
}
std::optional<std::string> optionalString(const common::Value& value, const char* key) {
    const std::string* text = value.stringAt(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

common::Array groupsValue(const std::vector<GroupContainer>& groups) {
    common::Array out;
    for (const GroupContainer& group : groups)
        out.emplace_back(common::Dictionary{{"groupIdentifier", group.groupIdentifier}, {"path", group.path}});
    return out;
}

std::vector<GroupContainer> groupsFrom(const common::Value& value) {
    std::vector<GroupContainer> out;
    if (const common::Array* groups = value.arrayAt("groupContainerURLs"))
        for (const common::Value& group : *groups)
            if (const std::string *id = group.stringAt("groupIdentifier"), *path = group.stringAt("path"); id && path)
                out.push_back({*id, *path});
    return out;
}

}  // namespace

common::Value PluginProxy::toValue() const {
    common::Dictionary out{{"bundleIdentifier", bundleIdentifier},
                           {"protocol", protocol},
                           {"groupContainerURLs", groupsValue(groupContainerURLs)}};
    setOptional(out, "bundleURL", bundleURL);
    return common::Value(std::move(out));
}

std::optional<PluginProxy> PluginProxy::fromValue(const common::Value& value) {
    const std::string* bundle = value.stringAt("bundleIdentifier");
    if (!bundle) return std::nullopt;
    PluginProxy plugin;
    plugin.bundleIdentifier = *bundle;
    plugin.protocol = std::string(value.find("protocol") ? value.find("protocol")->stringOr("") : "");
    plugin.bundleURL = optionalString(value, "bundleURL");
    plugin.groupContainerURLs = groupsFrom(value);
    return plugin;
}

common::Value ApplicationProxy::toValue() const {
    common::Dictionary out{{"bundleIdentifier", bundleIdentifier},
                           {"isPlaceholder", isPlaceholder},
                           {"isAppUpdate", isAppUpdate},
                           {"isPurchasedReDownload", isPurchasedReDownload},
                           {"originalInstallType", common::Value::uint32(originalInstallType)},
                           {"installType", common::Value::uint32(installType)},
                           {"userInitiatedUninstall", userInitiatedUninstall}};
    if (!entitlements.isNull()) out.emplace("entitlements", entitlements);  // property lists hold no null
    setOptional(out, "bundleVersion", bundleVersion);
    setOptional(out, "shortVersionString", shortVersionString);
    setOptional(out, "applicationType", applicationType);
    // Records travel as property lists, which have no UUIDs: the vendor identifier goes as text.
    if (deviceIdentifierForVendor) out.emplace("deviceIdentifierForVendor", deviceIdentifierForVendor->string());
    setOptional(out, "itemID", itemID);
    setOptional(out, "storeCohortMetadata", storeCohortMetadata);
    setOptional(out, "storeFront", storeFront);
    if (applicationDSID != 0) out.emplace("applicationDSID", common::Value::uint64(applicationDSID));
    setOptional(out, "bundleURL", bundleURL);
    setOptional(out, "bundleContainerURL", bundleContainerURL);
    setOptional(out, "dataContainerURL", dataContainerURL);
    if (!groupContainerURLs.empty()) out.emplace("groupContainerURLs", groupsValue(groupContainerURLs));
    if (!fennixPlugins.empty()) {
        common::Array plugins;
        for (const PluginProxy& plugin : fennixPlugins) plugins.push_back(plugin.toValue());
        out.emplace("fennixPlugins", std::move(plugins));
    }
    setOptional(out, "teamID", teamID);
    setOptional(out, "signerIdentity", signerIdentity);
    if (!environmentVariables.empty()) out.emplace("environmentVariables", environmentVariables);
    setOptional(out, "sdkVersion", sdkVersion);
    setOptional(out, "localizedShortName", localizedShortName);
    setOptional(out, "localizedName", localizedName);
    setOptional(out, "wristelVersion", wristelVersion);
    out.emplace("isWristelApp", isWristelApp);
    out.emplace("isBetaApp", isBetaApp);
    out.emplace("fileSharingEnabled", fileSharingEnabled);
    out.emplace("profileValidated", profileValidated);
    out.emplace("isAdHocCodeSigned", isAdHocCodeSigned);
    out.emplace("UPPValidated", UPPValidated);
    out.emplace("isDeletable", isDeletable);
    out.emplace("isRemovedSystemApp", isRemovedSystemApp);
    out.emplace("appStateIsValid", appStateIsValid);
    out.emplace("hasParallelPlaceholder", hasParallelPlaceholder);
    setOptional(out, "companionApplicationIdentifier", companionApplicationIdentifier);
    if (counterpartIdentifiers)
        out.emplace("counterpartIdentifiers", common::Array(counterpartIdentifiers->begin(), counterpartIdentifiers->end()));
    out.emplace("sequenceNumber", common::Value::uint32(sequenceNumber));
    setOptional(out, "staticDiskUsage", staticDiskUsage);
    setOptional(out, "dynamicDiskUsage", dynamicDiskUsage);
    setOptional(out, "sharedDiskUsage", sharedDiskUsage);
    if (cacheGUID) out.emplace("cacheGUID", cacheGUID->string());
    setOptional(out, "vendorName", vendorName);
    setOptional(out, "itemName", itemName);
    if (!appTags.empty()) out.emplace("appTags", common::Array(appTags.begin(), appTags.end()));
    out.emplace("isRestricted", isRestricted);
    return common::Value(std::move(out));
}

std::optional<ApplicationProxy> ApplicationProxy::fromValue(const common::Value& value) {
    const std::string* bundle = value.stringAt("bundleIdentifier");
    if (!bundle) return std::nullopt;
    ApplicationProxy proxy;
    proxy.bundleIdentifier = *bundle;
    proxy.bundleVersion = optionalString(value, "bundleVersion");
    proxy.shortVersionString = optionalString(value, "shortVersionString");
    proxy.applicationType = optionalString(value, "applicationType");
    if (const common::Value* entitlements = value.find("entitlements")) proxy.entitlements = *entitlements;
    if (const std::string* vendor = value.stringAt("deviceIdentifierForVendor"))
        proxy.deviceIdentifierForVendor = common::Uuid::parse(*vendor);
    proxy.itemID = value.int64At("itemID");
    proxy.storeCohortMetadata = optionalString(value, "storeCohortMetadata");
    proxy.storeFront = value.int64At("storeFront");
    proxy.applicationDSID = value.uint64At("applicationDSID").value_or(0);
    proxy.isPlaceholder = value.boolAt("isPlaceholder").value_or(false);
    proxy.isAppUpdate = value.boolAt("isAppUpdate").value_or(false);
    proxy.isPurchasedReDownload = value.boolAt("isPurchasedReDownload").value_or(false);
    proxy.originalInstallType = static_cast<std::uint32_t>(value.uint64At("originalInstallType").value_or(0));
    proxy.installType = static_cast<std::uint32_t>(value.uint64At("installType").value_or(0));
    proxy.userInitiatedUninstall = value.boolAt("userInitiatedUninstall").value_or(false);
    proxy.bundleURL = optionalString(value, "bundleURL");
    proxy.bundleContainerURL = optionalString(value, "bundleContainerURL");
    proxy.dataContainerURL = optionalString(value, "dataContainerURL");
    proxy.groupContainerURLs = groupsFrom(value);
    if (const common::Array* plugins = value.arrayAt("fennixPlugins"))
        for (const common::Value& item : *plugins)
            if (auto plugin = PluginProxy::fromValue(item)) proxy.fennixPlugins.push_back(std::move(*plugin));
    proxy.teamID = optionalString(value, "teamID");
    proxy.signerIdentity = optionalString(value, "signerIdentity");
    if (const common::Dictionary* environment = value.dictionaryAt("environmentVariables")) proxy.environmentVariables = *environment;
    proxy.sdkVersion = optionalString(value, "sdkVersion");
    proxy.localizedShortName = optionalString(value, "localizedShortName");
    proxy.localizedName = optionalString(value, "localizedName");
    proxy.wristelVersion = optionalString(value, "wristelVersion");
    proxy.isWristelApp = value.boolAt("isWristelApp").value_or(false);
    proxy.isBetaApp = value.boolAt("isBetaApp").value_or(false);
    proxy.fileSharingEnabled = value.boolAt("fileSharingEnabled").value_or(false);
    proxy.profileValidated = value.boolAt("profileValidated").value_or(false);
    proxy.isAdHocCodeSigned = value.boolAt("isAdHocCodeSigned").value_or(false);
    proxy.UPPValidated = value.boolAt("UPPValidated").value_or(false);
    proxy.isDeletable = value.boolAt("isDeletable").value_or(true);
    proxy.isRemovedSystemApp = value.boolAt("isRemovedSystemApp").value_or(false);
    proxy.appStateIsValid = value.boolAt("appStateIsValid").value_or(true);
    proxy.hasParallelPlaceholder = value.boolAt("hasParallelPlaceholder").value_or(false);
    proxy.companionApplicationIdentifier = optionalString(value, "companionApplicationIdentifier");
    if (const common::Array* counterparts = value.arrayAt("counterpartIdentifiers")) {
        proxy.counterpartIdentifiers.emplace();
        for (const common::Value& counterpart : *counterparts)
            if (const std::string* text = counterpart.string()) proxy.counterpartIdentifiers->push_back(*text);
    }
    proxy.sequenceNumber = static_cast<std::uint32_t>(value.uint64At("sequenceNumber").value_or(0));
    proxy.staticDiskUsage = value.uint64At("staticDiskUsage");
    proxy.dynamicDiskUsage = value.uint64At("dynamicDiskUsage");
    proxy.sharedDiskUsage = value.uint64At("sharedDiskUsage");
    if (const std::string* guid = value.stringAt("cacheGUID")) proxy.cacheGUID = common::Uuid::parse(*guid);
    proxy.vendorName = optionalString(value, "vendorName");
    proxy.itemName = optionalString(value, "itemName");
    if (const common::Array* tags = value.arrayAt("appTags"))
        for (const common::Value& tag : *tags)
            if (const std::string* text = tag.string()) proxy.appTags.push_back(*text);
    proxy.isRestricted = value.boolAt("isRestricted").value_or(false);
    return proxy;
}

}  // namespace platform::appregistry
