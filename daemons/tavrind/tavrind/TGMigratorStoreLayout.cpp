// The migrator's passes over the store's layout: folders, the move out of the old store folder,
// the manifest's place and format, stubs under their current names, and everything older builds
// kept only in a profile's full copy carried into its stub before the copy goes.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/fs/Protection.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/ManagedDomains.h"
#include "daemons/tavrind/tavrind/TGMigrator.h"
#include "daemons/tavrind/tavrind/TGMigratorStore.h"
#include "daemons/tavrind/NewHandlers/TGACAccountPayloadHandler.h"
#include "daemons/tavrind/NewHandlers/TGPayloadHandlerSupport.h"
#include "daemons/tavrind/writers/TGDictionaryUtilities.h"
#include "daemons/tavrind/writers/TGKeychain.h"
#include "daemons/tavrind/writers/TGNotifications.h"
#include "platform/profiles/PayloadTypes.h"
#include "platform/profiles/Profile.h"
#include "platform/profiles/ProfileLog.h"
#include "platform/profiles/ProfilePaths.h"
#include "platform/profiles/StorePaths.h"
#include "platform/profiles/TavrindProtocol.h"

namespace tavrind {

namespace {

namespace profiles = platform::profiles;
using common::Array;
using common::Dictionary;
using common::Value;
using profiles::kGeneralLog;
using profiles::Profile;
using namespace migration;

// Both names can be present in one store. migrateManifestLocation settles them into the first,
// which is the only one the later passes read.
constexpr const char* kManifest = "PayloadManifest.plist";
constexpr const char* kInterimManifest = "PayloadManifest2.plist";
constexpr const char* kOrderedKey = "OrderedProfiles";
constexpr const char* kHiddenKey = "HiddenProfiles";
constexpr const char* kIsMultiUserKey = "IsMultiUser";
constexpr const char* kIsInstalledByMDMOption = "TGInstallProfileOptionIsInstalledByMDM";

std::string manifestPath() { return inStore(kManifest); }

Array stringArray(const std::vector<std::string>& items) {
    Array out;
    for (const std::string& item : items) out.emplace_back(item);
    return out;
}

// A missing key and a value that is not an array both read as empty, and entries that are not
// strings are left out. A pass that writes the result back therefore drops such entries from the
// file.
std::vector<std::string> stringsAt(const Dictionary& d, const char* key) {
    std::vector<std::string> out;
    auto it = d.find(key);
    if (it != d.end() && it->second.array())
        for (const Value& v : *it->second.array())
            if (const std::string* s = v.string()) out.push_back(*s);
    return out;
}

// Asks for a stub that parses as a profile, not just for a file that exists. Passes use it before
// they drop a manifest entry or delete a full copy, where a damaged stub must count as no stub.
bool stubReads(const std::string& devicePath) {
    auto bytes = readData(devicePath);
    return bytes && Profile::profileWithStoredData(*bytes).has_value();
}

std::optional<Profile> readProfile(const std::string& devicePath) {
    auto bytes = readData(devicePath);
    if (!bytes) return std::nullopt;
    auto profile = Profile::profileWithStoredData(*bytes);
    return profile ? std::optional(std::move(*profile)) : std::nullopt;
}

// False means that the profile gave no stub data or that the write failed. The atomic write leaves
// readers with the old stub or the new one, never with half a file.
bool writeStub(const Profile& profile, const std::string& devicePath) {
    auto bytes = profile.stubData();
    if (!bytes) return false;
    const auto host = common::fs::hostPath(devicePath);
    return common::fs::writeFileAtomically(host, *bytes, 0644).has_value();
}

// Takes a device path and hands it on unmapped, as the other callers of setModeOfItem do, while
// the protection call below is given a host path. Keep the two apart when adding calls.
void setModeIfPresent(const char* devicePath, mode_t mode) {
    if (exists(devicePath)) (void)common::fs::setModeOfItem(devicePath, mode);
}

void setProtectionNone(const char* devicePath) { (void)common::fs::setProtectionClass(common::fs::hostPath(devicePath), common::fs::ProtectionClass::None); }

// Copies the old store's entries into the current store, which the start-up checks may have made
// already; an entry that exists at both ends with different kinds, or as two files, fails the
// copy, so the old store stays for a later build to look at rather than one side being lost.
common::Result<void> copyIntoExistingTree(const std::string& from, const std::string& to) {
    // A failed listing ends the copy at once. Entries handled before a failure stay where they
    // were put, so after an error the old store may hold only part of what it had.
    TRY_ASSIGN(auto items, common::fs::directoryItems(from));
    for (const common::fs::DirectoryItem& item : items) {
        const std::string source = from + "/" + item.name, destination = to + "/" + item.name;
        if (!exists(destination)) {
            // A rename moves the entry whole or not at all; another file system takes a copy.
            if (!common::fs::renameItem(source, destination)) TRY(common::fs::copyTree(source, destination, common::fs::Clone::IfPossible));
            continue;
        }
        std::error_code ec;
        // The links themselves are examined, so a symlink to a folder is not a folder here. The
        // recursion thus never follows a link out of either tree, and a link that meets an
        // existing entry is a conflict.
        const bool bothFolders = std::filesystem::is_directory(std::filesystem::symlink_status(common::fs::hostPath(source), ec)) &&
                                 std::filesystem::is_directory(std::filesystem::symlink_status(common::fs::hostPath(destination), ec));
        if (!bothFolders) return common::fail(common::PlatformError::Invalid, destination + " exists in both stores");
        // Merges the contents and leaves the source folder itself behind, perhaps empty. The
        // caller removes the whole old tree once everything has been copied.
        TRY(copyIntoExistingTree(source, destination));
    }
    return {};
}

// The store's folders 0755 (the daemon alone writes them; every process reads them) and root's,
// their files 0644.
std::vector<std::string> fixPermissions(const char* devicePath) {
    // Errors are gathered and not returned at the first one, so a single stubborn file does not
    // keep the rest from being fixed. Only the folder and its direct entries are handled; nothing
    // below a subfolder is touched.
    std::vector<std::string> errors;
    if (!exists(devicePath)) return errors;
    if (auto fixed = common::fs::setModeOfItem(devicePath, 0755); !fixed) errors.push_back(fixed.error().description());
    auto items = common::fs::directoryItems(devicePath);
    if (!items) return errors;
    for (const common::fs::DirectoryItem& item : *items) {
        if (item.type != 8) continue;
        if (auto fixed = common::fs::setModeOfItem(std::string(devicePath) + "/" + item.name, 0644); !fixed)
            errors.push_back(fixed.error().description());
    }
    return errors;
}

// Older builds' stores hold their profiles under three names, each a hash of the identifier:
// the full copy, the old stub and the current stub. A file whose profile hashes back to its name
// is that profile's.
std::vector<std::string> identifiersOfProfileFiles() {
    std::vector<std::string> found;
    auto items = common::fs::directoryItems(profiles::kSystemProfileStorageDirectory);
    if (!items) return found;
    for (const common::fs::DirectoryItem& item : *items) {
        if (item.type != 8) continue;
        auto profile = readProfile(inStore(item.name));
        if (!profile) continue;
        const std::string& identifier = profile->identifier();
        // The name must match because the other passes find a file only by hashing the identifier.
        // A profile stored under some other name would get a manifest entry that none of the three
        // paths leads to.
        const bool named = item.name == profiles::hashedFilenameWithExtension(identifier, "stub") ||
                           item.name == profiles::oldStyleSafeFilenameHash(identifier) ||
                           item.name == profiles::oldStyleSafeFilenameHash(identifier) + ".stub";
        if (named && std::find(found.begin(), found.end(), identifier) == found.end()) found.push_back(identifier);
    }
    // Directory order is arbitrary, so sorting gives the same list for the same files. The search
    // above already keeps an identifier with both a copy and a stub from appearing twice.
    std::sort(found.begin(), found.end());
    return found;
}

// A manifest that cannot be read is kept beside the store for inspection, and the list is made
// again from the profiles' own files, so that no installed profile drops out of the store.
void recoverManifest() {
    // The original order and the hidden list are lost with the unreadable file: each identifier
    // found goes under OrderedProfiles, sorted. If the file cannot be set aside it is deleted, so
    // that the rebuilt manifest takes its place either way.
    const std::string aside = manifestPath() + ".unreadable";
    if (auto moved = common::fs::renameItem(manifestPath(), aside); !moved) removeItem(manifestPath());
    const auto identifiers = identifiersOfProfileFiles();
    kGeneralLog.error("The manifest could not be read; kept as %{public}@, %lu profiles found in the store", aside,
                      static_cast<unsigned long>(identifiers.size()));
    (void)writeToBinaryFile(Dictionary{{kOrderedKey, Value(stringArray(identifiers))}}, manifestPath());
}

// Reads the device store's manifest only, and answers none while it is still in the old array
// form. Passes that use it do nothing until migrateManifestLocation has turned that array into a
// dictionary.
std::optional<Dictionary> storeManifest() { return readDictionary(manifestPath()); }

// The modification time of the entry itself, without following a link. Nanoseconds become a
// fraction of a second: 100 s and 500000000 ns give 100.5.
std::optional<common::Date> fileDate(const std::string& devicePath) {
    struct stat status {};
    if (::lstat(common::fs::hostPath(devicePath).c_str(), &status) != 0) return std::nullopt;
    return common::dateFromUnix(static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9);
}

// Where a payload keeps the legacy tag of the account it created: a mail payload finds its
// account by the tag as its resource identifier, the account-store payloads by the tag as the
// account's identifier. None for a payload that made no account.
std::optional<std::string_view> accountTagKey(std::string_view type) {
    if (type == profiles::kEmailAccountPayloadType) return kPersistentResourceIDKey;
    if (type == profiles::kEASAccountPayloadType || type == profiles::kCalDAVAccountPayloadType || type == profiles::kLDAPAccountPayloadType ||
        type == profiles::kSubCalAccountPayloadType)
        return kAccountPersistentUUIDKey;
    return std::nullopt;
}

}  // namespace

// Only the managed preferences folder is created. The two legacy folders merely get their mode
// corrected if they are there, since making them anew would bring back places that the migration
// moves away from.
void TGMigrator::createDirectories() {
    const char* preferences = common::prefs::kManagedPreferencesDirectory;
    if (!exists(preferences)) (void)common::fs::makePath(preferences, 0755);
    for (const char* folder : {profiles::kLegacyProfileStorageDirectory, preferences, profiles::kLegacyPublicInfoDirectory})
        setModeIfPresent(folder, 0755);
}

void TGMigrator::removeInvalidOptionsFromLegacyCloudConfiguration() {
    auto details = readDictionary(profiles::kLegacyCloudConfigurationDetailsFilePath);
    if (!details) return;
    auto it = details->find(kIsMultiUserKey);
    // Only a value that reads as the boolean true is removed. A missing key, false or another type
    // leaves the file unwritten, and on removal the other entries are written back as they were
    // read.
    if (it == details->end() || it->second.asBool() != true) return;
    details->erase(it);
    kGeneralLog.notice("Removing invalid options from legacy cloud configuration...");
    (void)writeToBinaryFile(*details, profiles::kLegacyCloudConfigurationDetailsFilePath);
}

// Empties the legacy store into the current one, then makes sure that the store folders exist with
// the right modes and protection. Failures are logged and the pass goes on, so the folders are
// prepared even when the move did not succeed.
void TGMigrator::moveFilesToSystemGroupContainer() {
    kGeneralLog.notice("Migrating to system group container...");
    const char* legacy = profiles::kLegacyProfileStorageDirectory;
    const char* store = profiles::kSystemProfileStorageDirectory;
    bool moved = false;
    std::error_code ec;
    // A symlink at the legacy path is not taken for the folder, so neither its target's contents
    // are moved nor the target removed.
    if (std::filesystem::is_directory(std::filesystem::symlink_status(common::fs::hostPath(legacy), ec))) {
        auto items = common::fs::directoryItems(legacy);
        // Three outcomes: entries to move, an empty folder to delete, or a listing that failed.
        // The last matches neither branch and leaves the legacy folder alone, because an
        // unreadable folder must not be mistaken for an empty one.
        if (items && !items->empty()) {
            kGeneralLog.notice("Moving legacy profile storage directory...");
            (void)common::fs::makePath(store, 0755);
            // The legacy tree is removed only after the whole copy succeeded. Removing it after a
            // partial copy would delete the entries that had not yet reached the store.
            if (auto copied = copyIntoExistingTree(legacy, store); !copied) {
                kGeneralLog.error("Failed to move legacy profile storage with error %@", copied.error());
            } else if (auto removed = common::fs::removeTree(legacy, {}); !removed) {
                kGeneralLog.error("Failed to delete legacy profile storage with error %@", removed.error());
            }
            // 0755, not world-writable: only the daemon writes the store.
            if (exists(store)) {
                if (auto set = common::fs::setModeOfItem(store, 0755); !set)
                    kGeneralLog.error("Failed to set permissions on new profile storage directory with error %@", set.error());
                setProtectionNone(store);
                // Set even after a failed copy, because entries moved before the failure are
                // already in the store and listeners still need to hear of them.
                moved = true;
            }
        } else if (items) {
            kGeneralLog.notice("Removing empty legacy profile storage...");
            if (auto removed = common::fs::removeTree(legacy, {}); !removed)
                kGeneralLog.error("Failed to delete empty legacy profile storage with error %@", removed.error());
        }
    }
    // On a device with no legacy store this loop is what creates the store. Folders that exist
    // already are skipped, so the protection class is set here only on those just made.
    for (const char* folder : {store, profiles::kSystemPublicInfoDirectory, profiles::kUserProfileStorageDirectory, profiles::kUserPublicInfoDirectory}) {
        if (exists(folder)) continue;
        if (auto made = common::fs::makePath(folder, 0755); !made) kGeneralLog.error("Failed to create directory with error %@", made.error());
        else setProtectionNone(folder);
    }
    // The device folders also get the modes of their files corrected, with errors logged per
    // folder. The user folders below get only their own mode and protection, and their files are
    // left as they are.
    const std::pair<const char*, const char*> fixes[] = {
        {profiles::kSystemProfileLibraryDirectory, "Failed to fix permissions of device profile library with errors %@"},
        {store, "Failed to fix permissions of device profile storage with errors %@"},
        {profiles::kSystemPublicInfoDirectory, "Failed to fix permissions of device public info directory with errors %@"},
    };
    for (const auto& [folder, message] : fixes)
        if (auto errors = fixPermissions(folder); !errors.empty()) kGeneralLog.error(message, Value(stringArray(errors)));
    for (const char* folder : {profiles::kUserProfileStorageDirectory, profiles::kUserPublicInfoDirectory}) {
        setModeIfPresent(folder, 0755);
        if (exists(folder)) setProtectionNone(folder);
    }
    // Posted last, so that whoever reads the files in response finds them in their new place with
    // their modes already corrected.
    if (moved) sendNotification(profiles::kCloudConfigurationDetailsChangedNotification);
    kGeneralLog.notice("Completed system group container migration.");
}

void TGMigrator::moveFilesToPublicDirectories() {
    // A move never replaces what the current build wrote.
    const auto moveUnlessPresent = [](const std::string& from, const char* to) {
        if (from != to && exists(from) && !exists(to)) (void)common::fs::renameItem(from, to);
    };
    moveUnlessPresent(inStore("Truth.plist"), profiles::kRestrictionsFilePath);
    removeItem(profiles::kEffectiveUserSettingsFilePath);
    removeItem(profiles::kPublicEffectiveUserSettingsFilePath);
    moveUnlessPresent(inStore("TGMeta.plist"), profiles::kSystemMetadataFilePath);
}

// Brings up to two manifests down to one dictionary at the main path. A readable interim manifest
// wins over whatever is there; otherwise an old array is wrapped, so [\"a\", \"b\"] becomes a
// dictionary with OrderedProfiles set to [\"a\", \"b\"]. A manifest that is already a dictionary
// stays untouched.
void TGMigrator::migrateManifestLocation() {
    const std::string old = manifestPath(), interim = inStore(kInterimManifest);
    if (!exists(old) && !exists(interim)) return;
    kGeneralLog.notice("Beginning manifest migration...");
    std::optional<Array> oldFormat;
    if (exists(old)) {
        auto value = readPropertyList(old);
        // The top-level type tells the format: an array is the old one, a dictionary the current
        // one, and anything else is rebuilt from the profile files. This comes before the interim
        // file is tried, so a readable interim manifest then replaces the rebuilt one.
        if (value && value->array()) oldFormat = *value->array();
        else if (!value || !value->dictionary()) recoverManifest();
    }
    if (exists(interim)) {
        auto moved = readDictionary(interim);
        if (moved) {
            kGeneralLog.info("Migrating manifest from new path");
            // The interim file goes only once its contents are written at the main path. After a
            // failed write it is still there for another run to pick up.
            if (writeToBinaryFile(*moved, manifestPath())) removeItem(interim);
            kGeneralLog.notice("Completed manifest migration.");
            return;
        }
        kGeneralLog.error("The manifest at the interim path could not be read; kept as %{public}@", interim + ".unreadable");
        (void)common::fs::renameItem(interim, interim + ".unreadable");
    }
    if (oldFormat) {
        kGeneralLog.info("Migrating old-format manifest");
        (void)writeToBinaryFile(Dictionary{{kOrderedKey, Value(std::move(*oldFormat))}}, manifestPath());
    } else {
        kGeneralLog.info("Not migrating manifest");
    }
    kGeneralLog.notice("Completed manifest migration.");
}

void TGMigrator::removeUnusedManifestArrays() {
    auto manifest = storeManifest();
    if (!manifest) return;
    // Each erase returns 0 or 1, so the sum is above zero if either key was there. The addition
    // also runs both erases, where a short-circuiting || would skip the second after the first had
    // succeeded.
    if (manifest->erase("DisabledProfiles") + manifest->erase("MissingProfiles") > 0) (void)writeToBinaryFile(*manifest, manifestPath());
}

void TGMigrator::removeDuplicatedHiddenIdentifiers() {
    kGeneralLog.notice("Removing duplicated hidden profile identifiers...");
    if (auto manifest = storeManifest(); manifest && manifest->count(kOrderedKey) && manifest->count(kHiddenKey)) {
        const auto hidden = stringsAt(*manifest, kHiddenKey);
        auto ordered = stringsAt(*manifest, kOrderedKey);
        const auto before = ordered.size();
        // The hidden list wins: with [a, b] ordered and [b] hidden, the ordered list becomes [a].
        // The order of what remains is kept, and the file is written only if the size changed.
        std::erase_if(ordered, [&](const std::string& id) { return std::find(hidden.begin(), hidden.end(), id) != hidden.end(); });
        if (ordered.size() != before) {
            (*manifest)[kOrderedKey] = Value(stringArray(ordered));
            (void)writeToBinaryFile(*manifest, manifestPath());
        }
    }
    kGeneralLog.notice("Completed removing duplicated hidden profile identifiers.");
}

// Gives each profile in the device manifest a stub under its current name, from the full copy if
// there is one, otherwise by renaming the old stub. The full copy stays on disk, because later
// passes still read signers, removal passcodes and dates from it.
void TGMigrator::createStubs() {
    kGeneralLog.notice("Creating stubs...");
    auto manifest = storeManifest();
    if (!manifest) return;
    for (const std::string& identifier : manifestIdentifiers(*manifest)) {
        const std::string stub = currentStubPath(identifier);
        if (exists(fullCopyPath(identifier))) {
            // A stub the current build wrote already holds more than the copy would give it.
            if (exists(stub) && stubReads(stub)) continue;
            auto original = readProfile(fullCopyPath(identifier));
            // Nothing is written for a copy that does not parse or that is a profile service, and
            // whatever stub exists stays as it is.
            if (!original || original->isProfileService()) continue;
            // The copy's date is the installation date the later pass would give it.
            if (auto installed = fileDate(fullCopyPath(identifier))) original->setInstallDate(*installed);
            (void)writeStub(*original, stub);
        } else if (exists(oldStubPath(identifier)) && !exists(stub)) {
            if (auto moved = common::fs::renameItem(oldStubPath(identifier), stub); !moved)
                kGeneralLog.error("Could not move profile from %{public}@ to %{public}@. Error: %ld / %{public}@", oldStubPath(identifier), stub,
                                  static_cast<long>(moved.error().code()), std::string(moved.error().domain()));
        }
    }
    kGeneralLog.notice("Completed creating stubs.");
}

// Checks the device and user manifests, each against the stubs in its own folder. It must run
// after createStubs: a profile that so far has only a full copy or an old-name stub would count as
// an orphan and fall out of the manifest.
void TGMigrator::removeOrphanedManifestEntries() {
    kGeneralLog.notice("Removing orphaned profiles...");
    for (const char* directory : {profiles::kSystemProfileStorageDirectory, profiles::kUserProfileStorageDirectory}) {
        const std::string path = std::string(directory) + "/" + kManifest;
        auto manifest = readDictionary(path);
        if (!manifest) continue;
        bool dropped = false;
        for (const char* key : {kOrderedKey, kHiddenKey}) {
            auto identifiers = stringsAt(*manifest, key);
            const auto before = identifiers.size();
            std::erase_if(identifiers, [&](const std::string& id) {
                const bool orphan = !stubReads(std::string(directory) + "/" + profiles::hashedFilenameWithExtension(id, "stub"));
                if (orphan) kGeneralLog.error("Profile “%{public}@” has no readable stub; dropped from the manifest", id);
                return orphan;
            });
            // A missing key also counts as a change, so a manifest without HiddenProfiles is
            // written back with an empty array there. After this pass both keys are present in
            // each manifest that could be read and written.
            dropped |= identifiers.size() != before || !manifest->count(key);
            (*manifest)[key] = Value(stringArray(identifiers));
        }
        if (dropped) (void)writeToBinaryFile(*manifest, path);
    }
    kGeneralLog.notice("Completed removing orphaned profiles...");
}

// Copies into the stub what only the signed original tells, namely who signed it and whether its
// payloads were encrypted, and then strips the old embedded profile from the stub. It has to run
// while the full copies still exist.
void TGMigrator::transferSignerCertificates() {
    kGeneralLog.notice("Transferring profile signer certificates...");
    auto manifest = storeManifest();
    if (!manifest) return;
    for (const std::string& identifier : manifestIdentifiers(*manifest)) {
        const std::string path = currentStubPath(identifier);
        auto stub = readDictionary(path);
        if (!stub) continue;
        bool changed = false;
        if (auto copy = readData(fullCopyPath(identifier)); copy && stubReads(path)) {
            auto [content, signers] = unwrapSigned(*copy);
            auto inner = common::plist::read(content);
            // Encryption shows only inside the signed envelope, so the content is unwrapped first
            // and its top level checked for the encrypted payload key. Content that is not a
            // property list counts as not encrypted.
            const bool encrypted = inner && inner->dictionary() && inner->dictionary()->count("EncryptedPayloadContent");
            if (encrypted && (*stub)["IsEncrypted"] != Value(true)) {
                (*stub)["IsEncrypted"] = true;
                changed = true;
            }
            // Comparing before assigning keeps an up-to-date stub from being rewritten, so running
            // the pass again changes nothing.
            if (!signers.empty() && (*stub)["SignerCerts"] != Value(signers)) {
                (*stub)["SignerCerts"] = Value(std::move(signers));
                changed = true;
            }
        }
        // Uses |= and not ||, so the call runs even when changed is already true. It comes after
        // the copy's signers, so signers found in the stub's own ProfileData replace those.
        changed |= moveSignerCertificatesInProfileStubDictionary(*stub);
        if (auto ota = stub->find("OTAProfileStub"); ota != stub->end() && ota->second.dictionary())
            changed |= moveSignerCertificatesInProfileStubDictionary(*ota->second.dictionary());
        if (changed) (void)writeToBinaryFile(*stub, path);
    }
    kGeneralLog.notice("Completed transferring profile signer certificates.");
}

// Works across both stores through installedStubPath and needs the full copy, so it must run
// before removeOriginalCopies. A profile without a copy, or whose stub cannot be read, is skipped
// with its lock unchanged.
void TGMigrator::transferRemovalPasswordsFromOriginalProfiles() {
    kGeneralLog.notice("Migrating profile removal passwords...");
    for (const std::string& identifier : installedProfileIdentifiers()) {
        auto copy = readData(fullCopyPath(identifier));
        if (!copy) continue;
        const std::string path = installedStubPath(identifier);
        auto stub = readDictionary(path);
        auto stubProfile = readProfile(path);
        if (!stub || !stubProfile) continue;
        auto original = Profile::profileWithData(*copy);
        // A stub without the key is remembered as an empty value, so that the comparison at the
        // end can tell whether the stub needs writing.
        const Value lockBefore = stub->count("PayloadRemovalDisallowed") ? (*stub)["PayloadRemovalDisallowed"] : Value();
        if (original && !original->isProfileService()) {
            (*stub)["PayloadRemovalDisallowed"] = original->isLocked();
            // The passcode goes to the keychain only, where removal looks for it; stubs keep no secret.
            if (auto passcode = original->removalPasscode()) {
                // Stored under the UUID from the stub, not the one from the original, because the
                // stub is what remains once the copy is gone. The last argument comes from the
                // stub as well and says whether the profile is installed for the system.
                if (auto stored = setKeychainString(*passcode, profiles::kProfileRemovalPasscodeService, stubProfile->uuid(),
                                                    stubProfile->isInstalledForSystem());
                    !stored)
                    kGeneralLog.error("Could not store the removal passcode of “%{public}@”: %@", identifier, stored.error());
            }
        } else {
            kGeneralLog.error("The original profile cannot be decrypted. Removing the lock on the profile.");
            (*stub)["PayloadRemovalDisallowed"] = false;
        }
        if ((*stub)["PayloadRemovalDisallowed"] != lockBefore) (void)writeToBinaryFile(*stub, path);
    }
    kGeneralLog.notice("Completed migrating profile removal passwords.");
}

// Follows three tables in the ProfileService file. For a profile with UUID U1, Profile maps U1 to
// S1, Service maps S1 to a dictionary whose PayloadContent names SCEP key C1, and SCEP maps C1 to
// the entry with the persistent reference. A profile for which any link is missing is skipped. The
// second loop then deletes hidden profiles that hold one of the collected references.
void TGMigrator::migrateOTAProfiles() {
    kGeneralLog.notice("Migrating OTA profiles...");
    const std::string servicePath = inStore("ProfileService");
    auto service = readDictionary(servicePath);
    auto manifest = service ? storeManifest() : std::nullopt;
    if (service && manifest) {
        const auto table = [&](const char* key) {
            auto it = service->find(key);
            return it != service->end() && it->second.dictionary() ? *it->second.dictionary() : Dictionary{};
        };
        // These copies must outlive the loop below, which keeps pointers into them instead of
        // copying each value.
        const Dictionary byProfile = table("Profile"), byService = table("Service"), scep = table("SCEP");
        auto hidden = stringsAt(*manifest, kHiddenKey);
        auto ordered = stringsAt(*manifest, kOrderedKey);
        std::erase_if(ordered, [&](const std::string& id) { return std::find(hidden.begin(), hidden.end(), id) != hidden.end(); });
        Array refs;
        for (const std::string& identifier : ordered) {
            const std::string path = currentStubPath(identifier);
            auto stub = readDictionary(path);
            const std::string* uuid = stub ? stub->count("PayloadUUID") ? (*stub)["PayloadUUID"].string() : nullptr : nullptr;
            const Value* key = uuid && byProfile.count(*uuid) ? &byProfile.at(*uuid) : nullptr;
            const std::string* serviceKey = key ? key->string() : nullptr;
            if (!serviceKey || !byService.count(*serviceKey) || !byService.at(*serviceKey).dictionary()) continue;
            // A copy, because two profiles may name the same service and each needs the unedited
            // entry. The content pointer below points into this copy, so all edits through it must
            // be done before ota is moved into the stub.
            Dictionary ota = *byService.at(*serviceKey).dictionary();
            ota["TGProfileIsRemovalStub"] = true;
            Dictionary* content = ota.count("PayloadContent") ? ota["PayloadContent"].dictionary() : nullptr;
            const std::string* scepKey = content && content->count("SCEP") ? (*content)["SCEP"].string() : nullptr;
            const Dictionary* enrolment = scepKey && scep.count(*scepKey) ? scep.at(*scepKey).dictionary() : nullptr;
            const Value* reference = enrolment && enrolment->count("Persistent Reference") ? &enrolment->at("Persistent Reference") : nullptr;
            if (!reference || !reference->data()) continue;
            // Remembered for the second loop, where a hidden profile whose first payload carries
            // the same reference is no longer needed.
            refs.push_back(*reference);
            // Where the installer's reader looks for the enrolment identity; the enrolment
            // challenge is a secret no stub keeps.
            ota["EnrollmentIdentityPersistentID"] = *reference;
            // Content cannot be null here, since the reference was reached through it. The
            // reference itself points into the SCEP table and not into ota, so erasing these keys
            // leaves it valid.
            content->erase("SCEP");
            content->erase("Challenge");
            (*stub)["OTAProfileStub"] = Value(std::move(ota));
            if (writeToBinaryFile(*stub, path)) kGeneralLog.info("Migrated OTA profile %{public}@", identifier);
        }
        for (std::size_t i = 0; i < hidden.size();) {
            auto stub = readDictionary(currentStubPath(hidden[i]));
            const Array* payloads = stub && stub->count("PayloadContent") ? (*stub)["PayloadContent"].array() : nullptr;
            const Dictionary* first = payloads && !payloads->empty() ? payloads->front().dictionary() : nullptr;
            const Value* ref = first && first->count("PERSISTENT_REF") ? &first->at("PERSISTENT_REF") : nullptr;
            if (ref && std::find(refs.begin(), refs.end(), *ref) != refs.end()) {
                kGeneralLog.info("Removing unused hidden profile %{public}@", hidden[i]);
                removeItem(fullCopyPath(hidden[i]));
                removeItem(currentStubPath(hidden[i]));
                // Erasing shifts the next identifier into this position, so the index stays put:
                // with b removed from [a, b, c] at index 1, the next round looks at c, still at
                // index 1.
                hidden.erase(hidden.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
        (*manifest)[kHiddenKey] = Value(stringArray(hidden));
        (*manifest)[kOrderedKey] = Value(stringArray(ordered));
        (void)writeToBinaryFile(*manifest, manifestPath());
    }
    removeItem(servicePath);
    kGeneralLog.notice("Completed migrating OTA profiles.");
}

// Fills in only missing dates, so a date already in the stub is kept. It must run before
// removeOriginalCopies, because the full copy's time is the better source.
void TGMigrator::transferInstallationDatesFromOriginalProfiles() {
    kGeneralLog.notice("Transferring installation dates...");
    for (const std::string& identifier : installedProfileIdentifiers()) {
        const std::string path = installedStubPath(identifier);
        auto stub = readDictionary(path);
        if (!stub || stub->count("InstallDate")) continue;
        auto date = fileDate(fullCopyPath(identifier));
        // The stub's own time is the fallback. Each rewrite of the stub by a pass renews that
        // time, so it may be later than the installation.
        if (!date) date = fileDate(path);
        if (!date) continue;
        (*stub)["InstallDate"] = *date;
        (void)writeToBinaryFile(*stub, path);
    }
    kGeneralLog.notice("Completed transferring installation dates.");
}

// Moves account tags from a separate file, keyed by payload UUID, into the payloads of the stubs.
// If the file maps U1 to T1, the payload with UUID U1 gets T1 under the key that accountTagKey
// picks for its type.
void TGMigrator::transferTagsToProfileStubs() {
    kGeneralLog.notice("Transferring tags to profiles...");
    if (auto tags = readDictionary(profiles::kTagsMappingFilePath)) {
        for (const std::string& identifier : installedProfileIdentifiers()) {
            const std::string path = installedStubPath(identifier);
            auto stub = readDictionary(path);
            // Points into the stub, so the edits in the loop change the dictionary that is written
            // afterwards. One write covers all of a profile's payloads.
            Array* payloads = stub && stub->count("PayloadContent") ? (*stub)["PayloadContent"].array() : nullptr;
            if (!payloads) continue;
            bool changed = false;
            for (Value& entry : *payloads) {
                Dictionary* payload = entry.dictionary();
                const std::string* uuid = payload && payload->count("PayloadUUID") ? (*payload)["PayloadUUID"].string() : nullptr;
                const std::string* type = payload && payload->count("PayloadType") ? (*payload)["PayloadType"].string() : nullptr;
                const std::string* tag = uuid && tags->count(*uuid) ? tags->at(*uuid).string() : nullptr;
                const auto key = type ? accountTagKey(*type) : std::nullopt;
                // An empty tag is treated like a missing one, and a payload type that
                // accountTagKey does not know is left alone even if the file has a tag for it.
                if (!tag || tag->empty() || !key) continue;
                (*payload)[std::string(*key)] = *tag;
                changed = true;
            }
            if (changed) (void)writeToBinaryFile(*stub, path);
        }
    }
    removeItem(profiles::kTagsMappingFilePath);
    kGeneralLog.notice("Completed transferring tags.");
}

// Must come after the passes that read full copies for stubs, signers, removal passcodes and
// installation dates. Once a copy is deleted, they can no longer get these from it.
void TGMigrator::removeOriginalCopies() {
    kGeneralLog.notice("Removing old profile copies...");
    for (const std::string& identifier : installedProfileIdentifiers()) {
        if (!exists(fullCopyPath(identifier))) continue;
        // The copy is the only record of what it carried until a stub holds it.
        if (!stubReads(installedStubPath(identifier))) {
            kGeneralLog.error("Keeping the full copy of “%{public}@”: its stub cannot be read", identifier);
            continue;
        }
        removeItem(fullCopyPath(identifier));
    }
    kGeneralLog.notice("Completed removing old profile copies.");
}

// Clears the flag for installation by MDM on stubs that name no managing profile, in both stores.
// The other install options stay as they are.
void TGMigrator::correctInstallOptionsOnProfileStubs() {
    kGeneralLog.notice("Correcting stubs with incorrect install options...");
    for (const std::string& identifier : installedProfileIdentifiers()) {
        const std::string path = installedStubPath(identifier);
        auto stub = readDictionary(path);
        Dictionary* options = stub && stub->count("TGInstallOptions") ? (*stub)["TGInstallOptions"].dictionary() : nullptr;
        if (!options || !options->count(kIsInstalledByMDMOption) || (*options)[kIsInstalledByMDMOption].asFlag() != true) continue;
        // Only the presence of the key counts, not its value. Where it is present the flag is left
        // set.
        auto manager = options->find(std::string(profiles::kInstallProfileOptionManagingProfileIdentifier));
        if (manager != options->end()) continue;
        options->erase(kIsInstalledByMDMOption);
        (void)writeToBinaryFile(*stub, path);
    }
    kGeneralLog.notice("Completed install options corrections.");
}

}  // namespace tavrind
