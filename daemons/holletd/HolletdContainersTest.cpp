// Containers made, found, replaced and wiped through the running daemon.

#include <sys/stat.h>

#include "common/fs/Acl.h"
#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/sandbox/UserState.h"

namespace hollet::testing {
namespace {

// Sends requests to the daemon from probes holding different entitlements, then checks both the
// reply and what the daemon left behind: directories, metadata, sandbox state and log lines. Paths
// in replies are the device's own, so they go through host() before the test touches the files.
// The installer fixture builds on the first one, adding a privileged probe and a helper that
// registers signing information and keeps the last record sent for later comparison. Error 1 in a
// reply means success.
const std::string kProbeId(pc::kTestClientIdentifier);

class HolletContainersTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
    }
};

TEST_F(HolletContainersTest, AnUnentitledClientCreatesItsOwnDataContainerThenFindsIt) {
    const std::string plain = probe("plain-probe");
    // No identifier is sent, so the daemon has to use the client's own; the reply must name
    // kProbeId.
    const Value made = send(plain, request(pc::Command::CreateOrLookupContainer,
                                           {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                            {std::string(pc::kUserIdKey), Value::uint64(pc::kCurrentUserId)},
                                            {std::string(pc::kCreateIfNecessaryKey), true}}));
    // A fatal check, because the lines below dereference fields that a failed reply may not have.
    ASSERT_EQ(replyError(made), 1u) << json(made);
    const std::string path = *made.stringAt(pc::kReplyPathKey);
    const stdfs::path directory(path);
    // Compares the immediate parent, so the container must lie directly in the data root and not
    // in some directory further down.
    EXPECT_EQ(directory.parent_path(), stdfs::path(kAppDataRoot));
    EXPECT_EQ(*made.stringAt(pc::kReplyIdentifierKey), kProbeId);
    EXPECT_EQ(made.find(pc::kReplyExistedKey)->asBool(), false);
    // The directory's name is a UUID of its own, not the container's.
    ASSERT_TRUE(made.find(pc::kReplyUuidKey)->isUuid());
    EXPECT_NE(made.find(pc::kReplyUuidKey)->asUuid()->string(), directory.filename().string());

    for (const char* sub : {"Documents", "Library", "Library/Caches", "Library/Preferences", "SystemData", "tmp"}) {
        struct stat st {};
        // lstat doesn't follow links, so a symbolic link standing in for one of these directories
        // would fail the S_ISDIR check.
        ASSERT_EQ(::lstat(host(path + "/" + sub).c_str(), &st), 0) << sub;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << sub;
        EXPECT_EQ(st.st_uid, 501u) << sub;
    }
    auto metadata = plistAt(path + "/.com.tamsor.hollet_depot.metadata.plist");
    ASSERT_TRUE(metadata);
    // The exact count makes the test fail when a key is added to the metadata as well as when one
    // is lost.
    EXPECT_EQ(metadata->size(), 4u);
    EXPECT_EQ(metadata->at("HLTMetadataIdentifier"), Value(kProbeId));
    // Two layers are tested: the outer one tells whether the query worked, the inner one whether
    // an item was found. The item is kept under uid 501, the owner of the directories above.
    auto item = platform::sandbox::userStateItem(501, platform::sandbox::kUserStateDataContainer, kProbeId);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->path, path);

    // The same container is now asked for by name. Path and UUID must match the first reply, with
    // only the existed flag changing from false to true.
    const Value again = createOrLookup(plain, 2, kProbeId, true);
    ASSERT_EQ(replyError(again), 1u) << json(again);
    EXPECT_EQ(again.find(pc::kReplyExistedKey)->asBool(), true);
    EXPECT_EQ(*again.stringAt(pc::kReplyPathKey), path);
    EXPECT_EQ(*again.find(pc::kReplyUuidKey), *made.find(pc::kReplyUuidKey));
    // One rebuild is allowed across both requests, so the second has to be answered without
    // building the class cache again.
    EXPECT_EQ(logCount("Rebuilding container class cache: 501-Data/Application"), 1u) << daemonLog();
    // The daemon's own file keeps what its handle's level (notice) lets through.
    const std::string file = platform::testkit::readText(host("/private/var/root/Library/Logs/Hollet/holletd.log"));
    EXPECT_THAT(file, ::testing::HasSubstr("holletd performing first boot initialization"));
    EXPECT_THAT(file, ::testing::Not(::testing::HasSubstr("Rebuilding container class cache")));
}

TEST_F(HolletContainersTest, AWipedPluginContainerKeepsItsPlaceAndIdentityWithFreshContent) {
    const std::string owner = allowedProbe();
    // This entitlement is a list of identifiers and not a plain yes, so the probe may wipe
    // com.example.plugin and no other container.
    const std::string wiper = probe("wiper", {{std::string(pc::kEntitlementWipeContainer), common::Array{"com.example.plugin"}}});
    const Value made = createOrLookup(owner, 4, "com.example.plugin");
    ASSERT_EQ(replyError(made), 1u) << json(made);
    const std::string path = *made.stringAt(pc::kReplyPathKey);
    writeFile(path + "/Documents/mine.txt", "mine");
    // Made so that the later refusal for com.example.unlisted concerns a container that does
    // exist: the answer is about the missing right, not a missing container.
    ASSERT_EQ(replyError(createOrLookup(owner, 4, "com.example.unlisted")), 1u);

    auto wipe = [&](const std::string& client, const char* identifier) {
        return sendForError(client, request(pc::Command::WipePluginDataContainerContent,
                                            {{std::string(pc::kUserIdKey), Value::uint64(1)}, {std::string(pc::kIdentifierKey), identifier}}));
    };
    ASSERT_EQ(wipe(wiper, "com.example.plugin"), 1u);
    // The client's file is gone while the standard directories are back under the unchanged path,
    // so the owner can go on using the path it was given.
    EXPECT_FALSE(stdfs::exists(host(path + "/Documents/mine.txt")));
    EXPECT_TRUE(stdfs::is_directory(host(path + "/Documents")));
    EXPECT_TRUE(stdfs::is_directory(host(path + "/Library/Caches")));
    EXPECT_EQ(wipe(wiper, "com.example.unlisted"), 55u);

    // Path and UUID survive a restart of the daemon, which reads them from disk.
    stopDaemon();
    // The UUID sent here was handed out before the daemon stopped. Success together with the old
    // path shows that both were read back as one container.
    const Value found = send(owner, request(pc::Command::ContainerMetadata, {{std::string(pc::kContainerClassKey), Value::uint64(4)},
                                                                            {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                            {std::string(pc::kUuidKey), *made.find(pc::kReplyUuidKey)},
                                                                            {std::string(pc::kIdentifierKey), "com.example.plugin"}}));
    ASSERT_EQ(replyError(found), 1u) << json(found);
    EXPECT_EQ(*found.stringAt(pc::kReplyPathKey), path);
}

TEST_F(HolletContainersTest, DeletingDataContentNeedsItsRightAndADataClass) {
    const std::string plain = probe("plain-probe");
    const std::string deleter = probe("deleter", {{std::string(pc::kEntitlementDeleteContainerContent), true}});
    // Class and user are parameters because the two refusals below differ in them; the identifier
    // is fixed, and this test makes no container for it.
    auto del = [&](const std::string& client, std::uint64_t containerClass, std::uint64_t user) {
        return sendForError(client, request(pc::Command::DeleteDataContainerContent, {{std::string(pc::kContainerClassKey), Value::uint64(containerClass)},
                                                                                     {std::string(pc::kUserIdKey), Value::uint64(user)},
                                                                                     {std::string(pc::kIdentifierKey), "com.example.any"}}));
    };
    // The plain probe is turned away for lack of the entitlement (55). The deleter has it, but
    // class 12 is not a data class, which is a different error (11).
    EXPECT_EQ(del(plain, 2, 1), 55u);
    EXPECT_EQ(del(deleter, 12, pc::kSystemContainerUserId), 11u);
}

// What an installer does for an app: registers its signing information, makes its containers
// and asks for its groups and system container; a later version drops some of them.
class HolletInstallerFlowTest : public HolletContainersTest {
protected:
    static constexpr const char* kApp = "com.example.app";
    static constexpr const char* kDeathRow = "/private/var/root/Library/Caches/com.tamsor.holletd/Dead";

    // Registers kApp with the given groups and asks for data container class 2. Calling it again
    // stands for installing another version: the new record takes the place of the old, and info_
    // follows it.
    Value registerApp(common::Array groups, bool systemContainer) {
        common::Dictionary entitlements{{std::string(pc::kApplicationGroupsEntitlement), std::move(groups)},
                                        {"com.tamsor.developer.default-data-protection", "NSFileProtectionComplete"}};
        // Without a system container the key is left out altogether instead of being set to false.
        if (systemContainer) entitlements[std::string(pc::kSystemContainerEntitlement)] = true;
        // Kept in a member so that a test can compare the record the daemon returns with exactly
        // what was sent.
        info_ = common::Dictionary{{std::string(pc::kCodeSigningEntitlementsKey), std::move(entitlements)}};
        return send(installer_, request(pc::Command::ProcessCodeSigningInfo,
                                        {{std::string(pc::kIdentifierKey), kApp},
                                         {std::string(pc::kCodeSigningInfoKey), info_},
                                         {std::string(pc::kOptionsDictionaryKey),
                                          common::Dictionary{{std::string(pc::kOptionDataContainerClass), Value::uint64(2)}}}}));
    }
    // Returns the path the sandbox state holds for an identifier, or nullopt when there is no
    // item. A failed query also gives nullopt but marks the test as failed, so it can't pass for a
    // missing item. EXPECT is used because ASSERT would need a function returning void.
    std::optional<std::string> sandboxPath(std::uint32_t user, std::uint64_t type, const std::string& id) {
        auto item = platform::sandbox::userStateItem(user, type, id);
        EXPECT_TRUE(item);
        return item && *item ? std::optional<std::string>((*item)->path) : std::nullopt;
    }

    void SetUp() override {
        // The base SetUp boots the device and has to run before the installer probe is made.
        HolletContainersTest::SetUp();
        installer_ = probe("installer", {{std::string(pc::kEntitlementAllowed), true}, {std::string(pc::kEntitlementUserManagedAssets), true}});
    }

    std::string installer_;
    common::Dictionary info_;
};

TEST_F(HolletInstallerFlowTest, RegisteredGroupsAndSystemContainerAreMadeThenStagedWhenDropped) {
    // Registration comes first because the group and system container requests below are answered
    // according to this record.
    ASSERT_EQ(replyError(registerApp({"g.a", "g.b"}, true)), 1u);

    const Value bundle = send(installer_, request(pc::Command::CreateOrLookupContainer,
                                                  {{std::string(pc::kContainerClassKey), Value::uint64(1)},
                                                   {std::string(pc::kUserIdKey), Value::uint64(pc::kBundleUserId)},
                                                   {std::string(pc::kIdentifierKey), kApp},
                                                   {std::string(pc::kCreateIfNecessaryKey), true}}));
    ASSERT_EQ(replyError(bundle), 1u) << json(bundle);
    // A bundle container holds nothing but its metadata.
    std::set<std::string> bundleEntries;
    // A directory iterator promises no order, so the names go into a set. Comparing whole sets
    // also catches any unexpected entry.
    for (const auto& e : stdfs::directory_iterator(host(*bundle.stringAt(pc::kReplyPathKey)))) bundleEntries.insert(e.path().filename());
    EXPECT_EQ(bundleEntries, std::set<std::string>{".com.tamsor.hollet_depot.metadata.plist"});
    // Unlike the bundle container, a data container gets its standard directories when it is made.
    const Value data = createOrLookup(installer_, 2, kApp);
    ASSERT_EQ(replyError(data), 1u) << json(data);
    EXPECT_TRUE(stdfs::is_directory(host(*data.stringAt(pc::kReplyPathKey) + "/Library/Preferences")));

    const Value groups = send(installer_, request(pc::Command::GroupContainerPaths, {{std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                                     {std::string(pc::kIdentifierKey), kApp}}));
    ASSERT_EQ(replyError(groups), 1u) << json(groups);
    // `dictionary()` gives null for a value of another kind, so it is checked before use. The
    // pointer is read again after the second registration, so `groups` must stay alive until then.
    const common::Dictionary* paths = groups.find(pc::kReplyGroupContainerDictKey)->dictionary();
    ASSERT_TRUE(paths);
    ASSERT_EQ(paths->size(), 2u);
    const std::string groupB = *paths->at("g.b").string();
    EXPECT_TRUE(stdfs::is_directory(host(groupB + "/Library/Caches")));
    // The request spoke of user 1, while the sandbox state is looked up under uid 501.
    EXPECT_EQ(sandboxPath(501, platform::sandbox::kUserStateGroupContainer, "g.b"), groupB);

    const Value system = send(installer_, request(pc::Command::SystemContainerPath, {{std::string(pc::kIdentifierKey), kApp}}));
    ASSERT_EQ(replyError(system), 1u) << json(system);
    const std::string systemPath = *system.stringAt(pc::kReplyPathKey);
    auto acl = common::fs::extendedAcl(host(systemPath));
    ASSERT_TRUE(acl);
    // front() on an empty list would be undefined, so emptiness is a fatal failure. The entry for
    // the systemusers group must come first in the ACL, not merely be present.
    ASSERT_FALSE(acl->empty());
    EXPECT_EQ(acl->front().qualifier, *common::fs::groupMembershipUuid("systemusers"));
    // A system container is recorded under user 0, unlike the group containers, which are under
    // 501.
    EXPECT_EQ(sandboxPath(0, platform::sandbox::kUserStateSystemContainer, kApp), systemPath);

    const Value record = send(installer_, request(pc::Command::CodeSigningInfo, {{std::string(pc::kIdentifierKey), kApp}}));
    ASSERT_EQ(replyError(record), 1u) << json(record);
    // The record must come back whole: a key that was dropped, added or changed on the way would
    // break the equality.
    EXPECT_EQ(*record.find(pc::kReplyInfoDictionaryKey), Value(info_));

    // The next version keeps g.a only and has no system container.
    ASSERT_EQ(replyError(registerApp({"g.a"}, false)), 1u);
    // g.b and the system container are missing from the new record, so both must have left their
    // paths; g.a is still listed and stays where it was.
    EXPECT_FALSE(stdfs::exists(host(groupB)));
    EXPECT_FALSE(stdfs::exists(host(systemPath)));
    EXPECT_TRUE(stdfs::exists(host(*paths->at("g.a").string())));
    // Dropped containers are set aside here instead of being destroyed at once. Seeing the
    // directory filled now gives the emptiness check after the purge its meaning.
    EXPECT_FALSE(stdfs::is_empty(host(kDeathRow)));

    ASSERT_EQ(sendForError(installer_, request(pc::Command::DeleteContainersOnDeathRow)), 1u);
    // is_empty throws when the path doesn't exist, so the purge has to clear the directory's
    // content and leave the directory itself.
    EXPECT_TRUE(stdfs::is_empty(host(kDeathRow)));
    // After the purge the sandbox state must have no items for the two dropped containers, while
    // the one for g.a remains.
    EXPECT_EQ(sandboxPath(501, platform::sandbox::kUserStateGroupContainer, "g.b"), std::nullopt);
    EXPECT_EQ(sandboxPath(0, platform::sandbox::kUserStateSystemContainer, kApp), std::nullopt);
    EXPECT_TRUE(sandboxPath(501, platform::sandbox::kUserStateGroupContainer, "g.a"));
}

}  // namespace
}  // namespace hollet::testing
