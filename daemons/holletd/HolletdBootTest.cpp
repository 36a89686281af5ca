// What the daemon repairs at the first start after a boot, after an upgrade, and when the data
// migration asks.

#include <sys/stat.h>
#include <unistd.h>

#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/device/DeviceModels.h"

namespace hollet::testing {
namespace {

// The area that system container content is restored from, with one subdirectory per container
// identifier. The test also looks beside it, at the same path with a suffix, for what failed.
constexpr const char* kBackup = "/private/var/mobile/Library/Backup/SystemContainers/Data";
// The last component is the identifier itself, which is the fixed naming that HLTWhitelist gives
// this container.
constexpr const char* kWellKnownSystemContainer = "/private/var/containers/Data/System/com.tamsor.tavrind";
// Starts with a slash so that it can be appended directly to a container path.
constexpr const char* kMetadataName = "/.com.tamsor.hollet_depot.metadata.plist";

// Adds to the device fixture a reboot and two helpers that edit and read a container's metadata
// plist directly, bypassing the daemon.
class HolletBootTest : public HolletDeviceTest {
protected:
    // A full shutdown and boot, unlike stopDaemon, makes the next daemon start count as the first
    // of a boot. It returns void because the ASSERT macros need that, and they leave only this
    // helper, not the test.
    void reboot() {
        device_->shutdown();
        ASSERT_THAT(device_->boot(), platform::testkit::Succeeded());
    }
    // Adds `info` to the info dictionary of the container at `path` while the daemon is stopped.
    void addInfo(const std::string& path, const common::Dictionary& info) {
        auto metadata = plistAt(path + kMetadataName);
        ASSERT_TRUE(metadata);
        common::Dictionary merged;
        // Starts from the existing info, so keys not named in the argument survive; a key present
        // in both takes the new value. A missing or non-dictionary entry starts from empty.
        if (auto it = metadata->find("HLTMetadataInfo"); it != metadata->end() && it->second.dictionary()) merged = *it->second.dictionary();
        for (const auto& [k, v] : info) merged[k] = v;
        (*metadata)["HLTMetadataInfo"] = Value(std::move(merged));
        auto bytes = common::plist::writeXml(Value(*metadata));
        ASSERT_TRUE(bytes);
        writeFile(path + kMetadataName, std::string(bytes->begin(), bytes->end()));
    }
    // False when the plist, its info dictionary or the key is absent, so a false result alone does
    // not tell which of them was missing.
    bool infoHas(const std::string& path, const std::string& key) {
        auto metadata = plistAt(path + kMetadataName);
        if (!metadata) return false;
        auto it = metadata->find("HLTMetadataInfo");
        return it != metadata->end() && it->second.dictionary() && it->second.dictionary()->count(key);
    }
};

// Plants an orphan container, temporary and staging files and a backup, then follows them through
// a first start, a restart in the same boot and a second boot.
TEST_F(HolletBootTest, TheFirstStartOfABootClearsLeftoversAndRestoresBackupsOnce) {
    boot(true);  // an internal build keeps the backup area, so what failed to restore can be seen
    // A directory named like a generated container but holding no metadata plist, which makes it
    // an orphan.
    const std::string orphan = std::string(kAppDataRoot) + "/5C1E2A6B-0000-4000-8000-000000000001";
    writeFile(orphan + "/Documents/stray.txt", "no metadata");
    writeFile("/private/var/mobile/Library/Caches/com.tamsor.holletd/Temp/Data/Application/left.txt", "transient");
    writeFile("/private/var/mobile/Library/Caches/com.tamsor.holletd/Staging/half/made.txt", "staging");
    writeFile(std::string(kBackup) + "/com.tamsor.tavrind/state.txt", "restored");
    // A link that leads out of the container. It must not be restored, while the ordinary file
    // beside it must be.
    stdfs::create_directory_symlink("/private/etc", host(std::string(kBackup) + "/com.tamsor.tavrind/escape"));

    const std::string client = allowedProbe();
    // The listener opens only after the first-boot and every-start calls have returned, so a reply
    // means that they have run and the checks below need no waiting.
    ASSERT_EQ(sendForError(client, request(pc::Command::InvalidateCodeSigningInfo)), 1u);
    EXPECT_EQ(logCount("holletd performing first boot initialization"), 1u);
    EXPECT_FALSE(stdfs::exists(host(orphan)));
    EXPECT_FALSE(stdfs::exists(host("/private/var/mobile/Library/Caches/com.tamsor.holletd/Temp/Data/Application/left.txt")));
    EXPECT_FALSE(stdfs::exists(host("/private/var/mobile/Library/Caches/com.tamsor.holletd/Staging/half")));
    EXPECT_EQ(platform::testkit::readText(host(std::string(kWellKnownSystemContainer) + "/state.txt")), "restored");
    // symlink_status looks at the link itself. A plain exists would follow it and could report a
    // dangling link as absent.
    EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(host(std::string(kWellKnownSystemContainer) + "/escape"))));
    // The item that was not restored is expected in a sibling of the backup directory, still as a
    // link, under its container's identifier.
    const stdfs::path failed = host(std::string(kBackup) + ".inprogress.failed");
    EXPECT_TRUE(stdfs::is_symlink(failed / "com.tamsor.tavrind" / "escape"));
    struct stat st {};
    ASSERT_EQ(::stat(failed.c_str(), &st), 0);
    // The mask drops the file-type bits and keeps the permission and special bits, so the
    // directory must be open to its owner only.
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // A restart in the same boot leaves a new orphan alone; the next boot clears it.
    writeFile(orphan + "/Documents/again.txt", "no metadata");
    // The first-boot semaphore outlives the daemon process, so the next start skips the first-boot
    // work and the log count stays at 1.
    stopDaemon();
    ASSERT_EQ(sendForError(client, request(pc::Command::InvalidateCodeSigningInfo)), 1u);
    EXPECT_TRUE(stdfs::exists(host(orphan)));
    EXPECT_EQ(logCount("holletd performing first boot initialization"), 1u);
    reboot();
    ASSERT_EQ(sendForError(client, request(pc::Command::InvalidateCodeSigningInfo)), 1u);
    EXPECT_FALSE(stdfs::exists(host(orphan)));
    // The count is cumulative over the test, so 2 means one first-boot run for each of the two
    // boots.
    EXPECT_EQ(logCount("holletd performing first boot initialization"), 2u);
}

// Records four container paths, changes the build version, reboots and asks again: a different
// path means that the container was moved, an equal one that it was kept.
TEST_F(HolletBootTest, AnUpgradeMovesOrdinarySystemContainersAndKeepsTheWellKnownOnes) {
    boot();
    const std::string client = allowedProbe();
    // Returns the container's path, or an empty string after a recorded failure when the reply has
    // none, so the test can go on to the remaining checks.
    auto systemPath = [&](const char* identifier) {
        const Value reply = send(client, request(pc::Command::SystemContainerPath, {{std::string(pc::kIdentifierKey), identifier}}));
        EXPECT_EQ(replyError(reply), 1u) << json(reply);
        return reply.stringAt(pc::kReplyPathKey) ? *reply.stringAt(pc::kReplyPathKey) : std::string();
    };
    // Does the same for system groups, which are class 13, and asks for the group to be created if
    // it does not exist yet.
    auto systemGroup = [&](const char* identifier) {
        const Value reply = send(client, request(pc::Command::CreateOrLookupContainer,
                                                 {{std::string(pc::kContainerClassKey), Value::uint64(13)},
                                                  {std::string(pc::kUserIdKey), Value::uint64(pc::kSystemContainerUserId)},
                                                  {std::string(pc::kIdentifierKey), identifier},
                                                  {std::string(pc::kCreateIfNecessaryKey), true}}));
        EXPECT_EQ(replyError(reply), 1u) << json(reply);
        return reply.stringAt(pc::kReplyPathKey) ? *reply.stringAt(pc::kReplyPathKey) : std::string();
    };
    const std::string ordinary = systemPath("com.example.service");
    const std::string wellKnown = systemPath("com.tamsor.tavrind");
    // This identifier is not in HLTWhitelist's group table, yet its path is expected to stay, so
    // that table alone does not decide what an upgrade keeps.
    const std::string analytics = systemGroup("systemgroup.com.tamsor.veskanalytics");
    const std::string group = systemGroup("systemgroup.com.example.shared");

    // Set before the reboot, so that the next daemon start finds a build other than the one it
    // last ran on.
    ASSERT_TRUE(device_->simulator().setProperties({{"BuildVersion", "9T900"}}));
    reboot();
    EXPECT_NE(systemPath("com.example.service"), ordinary);
    EXPECT_EQ(systemPath("com.tamsor.tavrind"), wellKnown);
    EXPECT_EQ(systemGroup("systemgroup.com.tamsor.veskanalytics"), analytics);
    EXPECT_NE(systemGroup("systemgroup.com.example.shared"), group);
    EXPECT_EQ(logCount("Detected upgrade from " + std::string(platform::device::models::kCustomerBuild) + " (User) to 9T900 (User)"), 1u);
}

// Writes old-style records into container metadata by hand, runs the migration and checks that the
// data moved, that the old keys are gone and that a second run does not repeat the steps.
TEST_F(HolletBootTest, TheDataMigrationMovesLegacyRecordsIntoTheDatabaseOnce) {
    boot();
    const std::string migrator = probe("migrator", {{std::string(pc::kEntitlementAllowed), true}, {std::string(pc::kEntitlementPivrant), true}});
    const Value bundle = send(migrator, request(pc::Command::CreateOrLookupContainer,
                                                {{std::string(pc::kContainerClassKey), Value::uint64(1)},
                                                 {std::string(pc::kUserIdKey), Value::uint64(pc::kBundleUserId)},
                                                 {std::string(pc::kIdentifierKey), "com.example.legacy"},
                                                 {std::string(pc::kCreateIfNecessaryKey), true}}));
    ASSERT_EQ(replyError(bundle), 1u) << json(bundle);
    // The data container shares its identifier with the bundle container but is class 2, so each
    // gets its own path and metadata.
    const Value data = createOrLookup(migrator, 2, "com.example.legacy");
    ASSERT_EQ(replyError(data), 1u) << json(data);
    // Both replies were asserted to be successful above, which the unchecked dereferences here
    // rely on.
    const std::string bundlePath = *bundle.stringAt(pc::kReplyPathKey), dataPath = *data.stringAt(pc::kReplyPathKey);
    // The daemon must not be running while its metadata files are edited underneath it.
    stopDaemon();
    const common::Dictionary cached{{"Entitlements", common::Dictionary{{"com.example.right", true}}}};
    addInfo(bundlePath, {{std::string(pc::kInfoCachedCodeSigningInfo), cached}});
    // The group identifiers go on the data container, whereas the cached signing info belongs to
    // the bundle container.
    addInfo(dataPath, {{std::string(pc::kInfoGroupContainerIds), common::Array{"g.legacy"}}});
    writeFile(bundlePath + "/Legacy.app/binary", "code");
    // Gives the file to user and group 0, so that the ownership check after the migration can only
    // pass if the migration changed it.
    ASSERT_EQ(::chown(host(bundlePath + "/Legacy.app/binary").c_str(), 0, 0), 0);

    // This request also starts the daemon again, now with the edited metadata in place.
    ASSERT_EQ(sendForError(migrator, request(pc::Command::PerformDataMigration)), 1u);
    const Value record = send(migrator, request(pc::Command::CodeSigningInfo, {{std::string(pc::kIdentifierKey), "com.example.legacy"}}));
    ASSERT_EQ(replyError(record), 1u) << json(record);
    const common::Dictionary* info = record.find(pc::kReplyInfoDictionaryKey)->dictionary();
    ASSERT_TRUE(info);
    // The entitlements come back through the signing-info command, although they were only ever
    // written to the bundle's metadata.
    EXPECT_EQ(info->at(std::string(pc::kCodeSigningEntitlementsKey)), Value(cached.at("Entitlements")));
    // Both old keys must be gone from the plists once their contents have been migrated.
    EXPECT_FALSE(infoHas(bundlePath, std::string(pc::kInfoCachedCodeSigningInfo)));
    EXPECT_FALSE(infoHas(dataPath, std::string(pc::kInfoGroupContainerIds)));
    struct stat st {};
    ASSERT_EQ(::stat(host(bundlePath + "/Legacy.app/binary").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pc::kBundleUserId);
    EXPECT_EQ(st.st_gid, pc::kBundleUserId);
    auto status = plistAt(kMigrationStatus);
    ASSERT_TRUE(status);
    // Each finished step leaves its own key in the status file; all three must be there after the
    // first run.
    for (const char* step : {"BundleMigration", "GroupIdMigration", "CodeSigningMigration"}) EXPECT_TRUE(status->count(step)) << step;

    // A second run only reconciles.
    ASSERT_EQ(sendForError(migrator, request(pc::Command::PerformDataMigration)), 1u);
    // The counts include both runs, so 1 shows that each of these steps ran the first time and was
    // skipped the second.
    EXPECT_EQ(logCount("Performing code signing migration"), 1u);
    EXPECT_EQ(logCount("Performing group ID migration"), 1u);
    EXPECT_EQ(logCount("Changing ownership of bundle container content."), 1u);
}

}  // namespace
}  // namespace hollet::testing
