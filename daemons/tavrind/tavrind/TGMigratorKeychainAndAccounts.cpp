// The migrator's passes over what the daemon keeps outside its own files: certificate and
// identity items move into the daemon's current access groups, managed domains nothing names
// any more go, apps that cannot be managed leave the management records, accounts get the tags
// that tie them to their profiles, and after a restore from another device the items of the
// Lumrik map go.

#include <algorithm>
#include <set>

#include "common/fs/FileTree.h"
#include "common/prefs/ManagedDomains.h"
#include "common/prefs/Preferences.h"
#include "daemons/tavrind/NewHandlers/TGCellularPayloadHandlers.h"
#include "daemons/tavrind/NewHandlers/TGNewDefaultsPayloadHandler.h"

#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/tavrind/TGDependencyManager.h"
#include "daemons/tavrind/tavrind/TGInstaller.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/tavrind/TGMigratorStore.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "platform/accounts/AccountStore.h"
#include "platform/accounts/MailAccounts.h"
#include "platform/profiles/CertificatePayloads.h"
#include "platform/profiles/DependencyReader.h"
#include "platform/profiles/ManagedApps.h"
#include "platform/profiles/Manifest.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/security/Keychain.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
namespace security = platform::security;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;

constexpr std::string_view kHostLinkIdentitiesGroup = "brockel-identities";
// The book app manages its own content and cannot be managed.
constexpr std::string_view kHurrikBundleIdentifier = "com.tamsor.hurrik";

struct ItemKind {
    security::ItemClass itemClass;
    std::string_view group;
    const char* noun;
    // What a failed move leaves behind: an identity item is its private key sealed with the
    // certificate.
    const char* movedPart;
};
constexpr ItemKind kIdentity{security::ItemClass::Identity, profiles::kTamsorIdentitiesKeychainGroup, "identity", "key"};
constexpr ItemKind kCertificate{security::ItemClass::Certificate, profiles::kTamsorCertificatesKeychainGroup, "certificate", "certificate"};

std::string text(const char* before, std::string_view noun, const char* after) { return std::string(before) + std::string(noun) + after; }

// Done when the item is in its group now, or never is to be moved; not done when it could not
// be found or moved, which the next migration tries again.
bool migratePersistentIDToGroup(const common::Bytes& persistentID, const ItemKind& kind) {
    const std::string id = profiles::hexString(persistentID);
    kGeneralLog.info(text("Migrating persistent ID %@ to ", kind.noun, " group...").c_str(), id);
    auto keychain = openKeychain(true);
    security::KeychainQuery query;
    query.itemClass = kind.itemClass;
    query.persistentID = persistentID;
    auto item = keychain ? (*keychain)->copyFirst(query) : common::Result<security::KeychainItem>(common::fail(keychain.error()));
    if (!item) {
        kGeneralLog.error(text("Couldn't copy ", kind.noun, " for persistent ID %@").c_str(), id);
        return false;
    }
    if (item->accessGroup == kHostLinkIdentitiesGroup) {
        kGeneralLog.error(text("Didn't copy brockel ", kind.noun, " for persistent ID %@").c_str(), id);
        return true;
    }
    if (item->data.empty()) {
        kGeneralLog.error(text("Didn't receive ", kind.noun, " for persistent ID %@").c_str(), id);
        return true;
    }
    if (item->accessGroup == kind.group) return true;
    security::KeychainChanges changes;
    changes.accessGroup = std::string(kind.group);
    if (auto moved = (*keychain)->update(query, changes); !moved) {
        kGeneralLog.error(text("Could not migrate ", kind.movedPart, " for persistent ID %@").c_str(), id);
        return false;
    }
    return true;
}

bool isIdentityPayload(const profiles::Payload& payload) { return payload.type == profiles::kPkcs12CertificatePayloadType; }
bool isPlainCertificatePayload(const profiles::Payload& payload) {
    return payload.type == profiles::kRootCertificatePayloadType || payload.type == profiles::kPkcs1CertificatePayloadType ||
           payload.type == profiles::kPemCertificatePayloadType;
}

std::vector<profiles::Profile> installedSystemProfiles() {
    std::vector<profiles::Profile> out;
    for (const std::string& identifier : profiles::Manifest::shared().identifiersOfProfilesWithFilterFlags(19)) {
        auto bytes = migration::readData(migration::currentStubPath(identifier));
        auto profile = bytes ? profiles::Profile::profileWithStoredData(*bytes) : common::Result<profiles::Profile>(common::fail(common::PlatformError::NotFound, ""));
        if (profile && !profile->isProfileService()) out.push_back(std::move(*profile));
    }
    return out;
}

}  // namespace

void TGMigrator::migrateIdentitiesToIdentitiesGroup() {
    kGeneralLog.notice("Migrating identities...");
    int migrated = 0;
    for (const profiles::Profile& profile : installedSystemProfiles()) {
        if (auto ota = profile.otaProfile()) {
            if (auto id = ota->enrollmentIdentityPersistentID(); id && migratePersistentIDToGroup(*id, kIdentity)) ++migrated;
        }
        for (const profiles::Payload& payload : profile.payloads()) {
            if (!isIdentityPayload(payload)) continue;
            if (auto id = profiles::certificatePersistentID(payload); id && migratePersistentIDToGroup(*id, kIdentity)) ++migrated;
        }
    }
    kGeneralLog.notice("Completed migrating %d identities.", migrated);
}

void TGMigrator::migrateCertificatesToCertificatesGroup() {
    kGeneralLog.notice("Migrating certificates...");
    int migrated = 0;
    for (const profiles::Profile& profile : installedSystemProfiles())
        for (const profiles::Payload& payload : profile.payloads())
            if (isPlainCertificatePayload(payload))
                if (auto id = profiles::certificatePersistentID(payload); id && migratePersistentIDToGroup(*id, kCertificate)) ++migrated;
    kGeneralLog.notice("Completed migrating %d certificates.", migrated);
}

namespace {
// Saves only an account whose properties changed, so a second migration writes nothing.
void saveIfChanged(platform::accounts::AccountStore& store, const platform::accounts::Account& before, platform::accounts::Account after) {
    if (after.properties == before.properties) return;
    auto saved = waitForCompletion<void>([&store, after = std::move(after)](common::Completion<void> done) { store.saveAccount(after, std::move(done)); });
    if (!saved) kGeneralLog.error("Could not save the tags of account %{public}@: %@", before.identifier, saved.error());
}
}  // namespace

void TGMigrator::migrateManagedPreferencesToSystemContainer() {
    // Builds that kept a managed app's defaults apart from the managed-domain store had them moved
    // into it here. This system's store has always been the managed preferences folder: each
    // app's file already is its domain's current file, so nothing moves and the file stays.
    for (const std::string& app : profiles::ManagedAppManagerReader::shared().managedAppIDs()) {
        auto path = common::prefs::managedProfileDomainPath(app);
        if (path && migration::exists(*path)) kGeneralLog.error("Did not move managed preferences for %{public}@ .", app);
    }
}

void TGMigrator::migrateProfileStubsForNetworkExtension() {
    // Network-extension payloads would take the service identifiers their store gave them into
    // their stubs; this system's network extension has no such migration to ask.
    kGeneralLog.notice("Skipping migrating Corbane settings: not applicable");
}

void TGMigrator::tagManagedAccounts() {
    kGeneralLog.notice("Tagging managed accounts...");
    platform::accounts::AccountStore store;
    int managed = 0;
    for (const platform::accounts::Account& account : store.accounts()) {
        // The management relation is kept by the managed profile's identifier.
        const Value* uuid = account.accountProperty(kAccountProfileUUIDKey);
        const Value* identifier = account.accountProperty(kAccountProfileIdentifierKey);
        bool isManaged = false;
        // A user-installed profile keeps the relation in the user store.
        const auto managedIn = [&](bool system) {
            auto managers = TGDependencyManager::sharedManager().dependentsOfParent(*identifier->string(), profiles::kDMManagedProfileToManagingProfileKey, system);
            return managers && !managers->empty();
        };
        if (uuid && identifier && identifier->string()) isManaged = managedIn(true) || managedIn(false);
        if (isManaged) ++managed;
        platform::accounts::Account tagged = account;
        tagged.setAccountProperty(kAccountIsManagedKey, isManaged);
        saveIfChanged(store, account, std::move(tagged));
    }
    kGeneralLog.notice("Completed tagging %d accounts as managed.", managed);
}

void TGMigrator::tagIMAPAccountsWithProfileAndPayloadProperties() {
    kGeneralLog.notice("Adding missing tags to IMAP accounts...");
    platform::accounts::AccountStore store;
    int tagged = 0;
    const auto mailAccounts = platform::accounts::incomingMailAccounts();
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
        if (!profile) continue;
        for (const profiles::Payload& payload : profile->payloads()) {
            auto resource = payload.type == profiles::kEmailAccountPayloadType ? payload::string(payload, kPersistentResourceIDKey) : std::nullopt;
            if (!resource) continue;
            for (const platform::accounts::Account& account : mailAccounts) {
                if (platform::accounts::managedTagOf(account) != *resource) continue;
                ++tagged;
                std::vector<platform::accounts::Account> pair{account};
                const Value* delivery = account.accountProperty(platform::accounts::kMailPropertyDeliveryAccount);
                if (delivery && delivery->string())
                    if (auto outgoing = store.accountWithIdentifier(*delivery->string())) pair.push_back(std::move(*outgoing));
                for (const platform::accounts::Account& each : pair) {
                    platform::accounts::Account marked = each;
                    marked.setAccountProperty(kAccountProfileUUIDKey, Value(profile->uuid()));
                    marked.setAccountProperty(kAccountPayloadUUIDKey, Value(payload.uuid));
                    saveIfChanged(store, each, std::move(marked));
                }
            }
        }
    }
    kGeneralLog.notice("Done adding missing tags to %d IMAP accounts.", tagged);
}

void TGMigrator::removeUnmanageableApps() {
    auto records = migration::readDictionary(profiles::kManagedAppAttributesFilePath);
    if (!records || records->empty()) return;
    kGeneralLog.notice("Cleaning up managed apps...");
    // The book app manages its own content; older builds listed it among managed apps.
    const int removed = static_cast<int>(records->erase(std::string(kHurrikBundleIdentifier)));
    if (removed > 0 && writeToBinaryFile(*records, profiles::kManagedAppAttributesFilePath)) kGeneralLog.notice("Removed %d apps.", removed);
    kGeneralLog.notice("Finished cleaning up managed apps.");
}

void TGMigrator::removeLumrikCertificates() {
    kGeneralLog.notice("Removing Lumrik associations...");
    if (auto map = migration::readDictionary(profiles::kLumrikKeychainMapPath)) {
        for (const auto& [key, reference] : *map)
            if (const common::Bytes* persistentID = reference.data()) removeItemWithPersistentID(*persistentID, true);
    }
    migration::removeItem(profiles::kLumrikKeychainMapPath);
    kGeneralLog.notice("Finished removing Lumrik associations.");
}

namespace {
// The maker's office apps, whose managed domains the clean-up treats like any outside app's;
// a setting of the daemon, empty unless a build lists them.
constexpr std::string_view kDaemonSettingsDomain = "com.tamsor.tavrind";
constexpr std::string_view kOfficeAppDomainsSetting = "OfficeAppDomains";

std::set<std::string> officeAppDomains() {
    std::set<std::string> domains;
    auto prefs = common::prefs::Preferences::forDomain(kDaemonSettingsDomain, common::prefs::User::Root);
    auto value = prefs ? prefs->copyValue(kOfficeAppDomainsSetting) : std::nullopt;
    if (value && value->array())
        for (const Value& domain : *value->array())
            if (const std::string* text = domain.string()) domains.insert(*text);
    return domains;
}

// The managed domains something still names: a defaults payload of an installed profile, the
// access-point settings, a managed app, the global domain.
std::set<std::string> managedDomainsInUse() {
    std::set<std::string> inUse{".GlobalPreferences", TGNewAPNPayloadHandler::apnDomainName()};
    for (const std::string& identifier : profiles::Manifest::shared().allInstalledProfileIdentifiers()) {
        auto profile = TGInstaller::sharedInstaller().installedProfileWithIdentifier(identifier);
        if (!profile) continue;
        for (const profiles::Payload& payload : profile->payloads()) {
            const common::Array* content = payload.type == profiles::kDefaultsPayloadType ? payload::array(payload, "PayloadContent") : nullptr;
            if (!content) continue;
            for (const Value& entry : *content)
                if (const std::string* domain = entry.stringAt("DefaultsDomainName")) inUse.insert(*domain);
        }
    }
    for (std::string& app : profiles::ManagedAppManagerReader::shared().managedAppIDs()) inUse.insert(std::move(app));
    return inUse;
}
}  // namespace

void TGMigrator::cleanUpAppConfiguration() {
    kGeneralLog.notice("Cleaning up app configuration.");
    const std::set<std::string> inUse = managedDomainsInUse(), office = officeAppDomains();
    std::vector<std::string> unused;
    if (auto items = common::fs::directoryItems(common::prefs::kManagedPreferencesDirectory)) {
        for (const common::fs::DirectoryItem& item : *items) {
            if (item.type != 8 || !item.name.ends_with(".plist")) continue;
            std::string domain = item.name.substr(0, item.name.size() - 6);
            // The maker's own components keep their domains.
            const bool candidate = !domain.starts_with("com.tamsor.") || office.count(domain);
            if (candidate && !inUse.count(domain)) unused.push_back(std::move(domain));
        }
    }
    if (!unused.empty()) {
        kGeneralLog.notice("Removing %lu unused managed default domains.", static_cast<unsigned long>(unused.size()));
        for (const std::string& domain : unused) (void)TGNewDefaultsPayloadHandler::setDefaults({}, domain);
    }
    kGeneralLog.notice("Finished cleaning up app configuration.");
}

}  // namespace tavrind
