/*
 * Stores three separate things: radio capabilities and a reset counter in property list files, and
 * the managed cellular profile as a binary property list inside one keychain item. The files share
 * writePlist for writing, while the profile functions share one service and account pair, which is
 * what makes them address the same item.
 */
#include "platform/telephony/ManagedCellular.h"

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"

namespace platform::telephony {

namespace {

constexpr const char* kProfileService = "com.tamsor.telephony.managed-cellular";
constexpr const char* kProfileAccount = "ManagedCellularProfile";

bool capability(const char* key) {
    auto value = common::plist::readFile(common::fs::hostPath(kRadioCapabilitiesFile));
    const common::Value* flag = value ? value->find(key) : nullptr;
    // Comparing with true also covers a value that is not a boolean, so a missing file, key or
    // boolean means the device lacks the capability.
    return flag && flag->asBool() == true;
}

common::Result<void> writePlist(const char* devicePath, const common::Value& value) {
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(value));
    const auto host = common::fs::hostPath(devicePath);
    // The folder may not exist on a fresh device root, and the file cannot be written without it.
    TRY(common::fs::makeDirectories(host.parent_path()));
    return common::fs::writeFileAtomically(host, bytes, 0644);
}

common::Result<std::unique_ptr<security::Keychain>> keychain() {
    return security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath)));
}

}  // namespace

bool hasCellular() { return capability("HasCellular"); }
bool hasGSM() { return capability("HasGSM"); }

common::Result<void> setRadioCapabilities(bool cellular, bool gsm) {
    return writePlist(kRadioCapabilitiesFile, common::Value(common::Dictionary{{"HasCellular", cellular}, {"HasGSM", gsm}}));
}

common::Result<std::optional<common::Dictionary>> managedCellularProfile() {
    TRY_ASSIGN(auto store, keychain());
    auto item = store->copyFirst(security::passwordQuery(kProfileService, kProfileAccount));
    if (!item) return std::optional<common::Dictionary>();
    TRY_ASSIGN(const common::Value value, common::plist::read(item->data));
    // Stored data that parses but is not a dictionary is an error, kept apart from the empty
    // result for no profile.
    if (!value.dictionary()) return common::fail(common::PlatformError::Malformed, "the managed cellular profile is no dictionary");
    return std::optional<common::Dictionary>(*value.dictionary());
}

common::Result<void> setManagedCellularProfile(const common::Dictionary& profile) {
    TRY_ASSIGN(auto store, keychain());
    // Encoded before the old item is removed, so a profile that cannot be encoded leaves the
    // stored one in place.
    TRY_ASSIGN(const common::Bytes bytes, common::plist::writeBinary(common::Value(profile)));
    (void)store->remove(security::passwordQuery(kProfileService, kProfileAccount));
    return store->add(security::passwordItem(kProfileService, kProfileAccount, bytes, security::Accessibility::AlwaysThisDeviceOnly));
}

common::Result<void> clearManagedCellularProfile() {
    // Clearing when no profile is stored still succeeds, because the outcome of the removal is not
    // looked at.
    TRY_ASSIGN(auto store, keychain());
    (void)store->remove(security::passwordQuery(kProfileService, kProfileAccount));
    return {};
}

// The new count is the stored one plus one: with no file yet it writes 1, the next reset writes 2.
common::Result<void> resetAPNSettings() { return writePlist(kAPNResetsFile, common::Value(common::Dictionary{{"Resets", common::Value::int64(apnSettingsResetCount() + 1)}})); }

std::int64_t apnSettingsResetCount() {
    auto value = common::plist::readFile(common::fs::hostPath(kAPNResetsFile));
    const common::Value* resets = value ? value->find("Resets") : nullptr;
    return resets && resets->asInt64() ? *resets->asInt64() : 0;
}

}  // namespace platform::telephony
