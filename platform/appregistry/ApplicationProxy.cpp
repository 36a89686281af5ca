#include "platform/appregistry/ApplicationProxy.h"

namespace platform::appregistry {

namespace {

void setOptional(common::Dictionary& out, const char* key, const std::optional<std::string>& value) {
    if (value) out.emplace(key, *value);
}
void setOptional(common::Dictionary& out, const char* key, const std::optional<std::int64_t>& value) {
    if (value) out.emplace(key, common::Value::int64(*value));
}
std::optional<std::string> optionalString(const common::Value& value, const char* key) {
    const std::string* text = value.stringAt(key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

}  // namespace

common::Value ApplicationProxy::toValue() const {
    common::Dictionary out{{"bundleIdentifier", bundleIdentifier},
                           {"entitlements", entitlements},
                           {"isPlaceholder", isPlaceholder},
                           {"isAppUpdate", isAppUpdate},
                           {"isPurchasedReDownload", isPurchasedReDownload},
                           {"originalInstallType", common::Value::uint32(originalInstallType)},
                           {"installType", common::Value::uint32(installType)},
                           {"userInitiatedUninstall", userInitiatedUninstall}};
    setOptional(out, "bundleVersion", bundleVersion);
    setOptional(out, "shortVersionString", shortVersionString);
    setOptional(out, "applicationType", applicationType);
    // Records travel as property lists, which have no UUIDs: the vendor identifier goes as text.
    if (deviceIdentifierForVendor) out.emplace("deviceIdentifierForVendor", deviceIdentifierForVendor->string());
    setOptional(out, "itemID", itemID);
    setOptional(out, "storeCohortMetadata", storeCohortMetadata);
    setOptional(out, "storeFront", storeFront);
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
    proxy.isPlaceholder = value.boolAt("isPlaceholder").value_or(false);
    proxy.isAppUpdate = value.boolAt("isAppUpdate").value_or(false);
    proxy.isPurchasedReDownload = value.boolAt("isPurchasedReDownload").value_or(false);
    proxy.originalInstallType = static_cast<std::uint32_t>(value.uint64At("originalInstallType").value_or(0));
    proxy.installType = static_cast<std::uint32_t>(value.uint64At("installType").value_or(0));
    proxy.userInitiatedUninstall = value.boolAt("userInitiatedUninstall").value_or(false);
    return proxy;
}

}  // namespace platform::appregistry
