#include <sys/stat.h>
#include <sys/xattr.h>

#include <thread>

#include "common/fs/Acl.h"
#include "common/fs/FileFlags.h"
#include "common/fs/Protection.h"
#include "daemons/KestorHelperService/KestorHelperTestSupport.h"
#include "platform/testhooks/TestHooks.h"

namespace kestor::helper::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// ---- admission and life ----

struct AdmissionCase {
    const char* name;
    std::optional<Value> entitlement;
    bool served;
};

class HelperAdmissionTest : public HelperDeviceTest, public ::testing::WithParamInterface<AdmissionCase> {};

TEST_P(HelperAdmissionTest, OnlyTheBooleanTrueEntitlementIsServed) {
    boot();
    common::Dictionary entitlements;
    if (GetParam().entitlement) entitlements[std::string(kEntitlement)] = *GetParam().entitlement;
    entitlements["com.example.unrelated"] = true;  // so the probe has a manifest entry either way
    const std::string path = probe("client", entitlements);
    const Value reply = send(path, request(kWipeStagingRoot));
    if (GetParam().served) {
        EXPECT_EQ(errorCode(reply), 0) << json(reply);
        EXPECT_EQ(reply.find("ProbeError"), nullptr);
    } else {
        EXPECT_NE(reply.find("ProbeError"), nullptr) << json(reply);
        EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel),
                                            "missing entitlement: com.tamsor.private.KestorHelperService.allowed"));
        EXPECT_THAT(helperLog(), HasSubstr("connection attempt from pid "));
    }
}

INSTANTIATE_TEST_SUITE_P(Entitlements, HelperAdmissionTest,
                         ::testing::Values(AdmissionCase{"Absent", std::nullopt, false}, AdmissionCase{"False", Value(false), false},
                                           AdmissionCase{"TheNumberOne", Value(1), false}, AdmissionCase{"True", Value(true), true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(HelperDeviceTest, TheFirstConnectionStartsTheHelperAndDieForTestingEndsItWithStatusOne) {
    boot();
    EXPECT_EQ(device_->listedPid(kLabel), 0);
    const std::string path = allowedProbe();
    EXPECT_EQ(errorCode(send(path, request(kWipeStagingRoot))), 0);
    const pid_t first = device_->listedPid(kLabel);
    EXPECT_GT(first, 0);

    (void)sendAll(path, {request(kDieForTesting)});
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_->listedPid(kLabel) == 0; }));
    EXPECT_THAT(device_->zidevectl({"list"}).output, HasSubstr(std::string("-\t1\twaiting\t") + kLabel));
    EXPECT_TRUE(logged("requested that com.tamsor.KestorHelperService exit. Exiting."));

    EXPECT_EQ(errorCode(send(path, request(kWipeStagingRoot))), 0);
    EXPECT_GT(device_->listedPid(kLabel), 0);
    EXPECT_NE(device_->listedPid(kLabel), first);
}

// ---- staging ----

TEST_F(HelperDeviceTest, AStagedPackageBelongsToKestordWithStandardModesAndNoAclOrProtection) {
    boot();
    const std::string app = "/private/var/mobile/Downloads/Example.app";
    writeFile(app + "/Example", "binary", 501, 04755);
    writeFile(app + "/Private/data", "data", 501, 0600);
    ::chmod(host(app + "/Private").c_str(), 0700);
    stdfs::create_symlink("Example", host(app + "/Link"));
    const common::fs::Acl acl = {{common::fs::AclTag::ExtendedAllow, *common::fs::groupMembershipUuid("systemusers"), 0x2, 0}};
    ASSERT_TRUE(common::fs::setExtendedAcl(host(app + "/Example"), acl));
    for (const char* p : {"/private/var/mobile/Downloads", "/private/var/mobile/Downloads/Example.app",
                          "/private/var/mobile/Downloads/Example.app/Private", "/private/var/mobile/Downloads/Example.app/Link"})
        ASSERT_EQ(::lchown(host(p).c_str(), 501, 501), 0);

    const Value reply = stage(allowedProbe(), app);
    ASSERT_EQ(errorCode(reply), 0) << json(reply);
    const std::string staged = *reply.find(kStagedURLKey)->string();
    EXPECT_THAT(staged, StartsWith(std::string(kStagingRoot) + "/temp."));
    EXPECT_EQ(staged.substr(staged.size() - std::string("/Example.app").size()), "/Example.app");
    EXPECT_EQ(reply.find(kContainedSymlinkKey)->asBool(), true);
    EXPECT_FALSE(stdfs::exists(host(app)));

    for (const char* item : {"", "/Example", "/Private", "/Private/data", "/Link"}) {
        SCOPED_TRACE(item);
        const struct stat st = lstatOf(staged + item);
        EXPECT_EQ(st.st_uid, 33u);
        EXPECT_EQ(st.st_gid, 33u);
        if (S_ISLNK(st.st_mode)) continue;
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 0755u : 0644u);
        EXPECT_EQ(common::fs::protectionClass(host(staged + item)).value(), common::fs::ProtectionClass::None);
        EXPECT_TRUE(common::fs::extendedAcl(host(staged + item)).value().empty());
    }
}

TEST_F(HelperDeviceTest, StagingFailuresAnswerTheirCodesAndLeaveNothingInTheStagingRoot) {
    boot();
    const std::string path = allowedProbe();
    const Value noURL = send(path, request(kStageItem));
    EXPECT_EQ(errorCode(noURL), 104);
    EXPECT_EQ(errorDescription(noURL), "Input Path cannot be nil");

    const Value missing = stage(path, "/private/var/mobile/none.app");
    EXPECT_EQ(errorCode(missing), 3);
    EXPECT_EQ(missing.find(kErrorKey)->find("Details")->find("LegacyErrorString")->string() != nullptr, true);
    EXPECT_EQ(*missing.find(kErrorKey)->find("Details")->find("LegacyErrorString")->string(), "PackageInspectionFailed");

    // A locked device with strict protection refuses the files' class: the normalisation fails.
    writeFile("/private/var/mobile/Locked.app/Info.plist", "plist", 501);
    ASSERT_THAT(device_->simulator().setStrictProtection(true), platform::testkit::Succeeded());
    ASSERT_THAT(device_->simulator().lock(), platform::testkit::Succeeded());
    const Value refused = stage(path, "/private/var/mobile/Locked.app");
    ASSERT_THAT(device_->simulator().unlock(), platform::testkit::Succeeded());
    EXPECT_EQ(errorCode(refused), 107) << json(refused);
    EXPECT_THAT(errorDescription(refused), StartsWith("Failed to change owner of " + std::string(kStagingRoot) + "/temp."));
    EXPECT_THAT(stagingEntries(), IsEmpty());
}

TEST_F(HelperDeviceTest, ACloneTheFileSystemCannotMakeFallsBackToAMove) {
    boot();
    writeFile("/private/var/mobile/Clone.app/Info.plist", "plist", 501);
    const Value reply = stage(allowedProbe(), "/private/var/mobile/Clone.app", {{std::string(kPerformCloneOption), true}});
    ASSERT_EQ(errorCode(reply), 0) << json(reply);
    if (!logged("Failed to clone /private/var/mobile/Clone.app to ")) GTEST_SKIP() << "this file system clones";
    EXPECT_FALSE(stdfs::exists(host("/private/var/mobile/Clone.app")));
    EXPECT_TRUE(stdfs::exists(host(*reply.find(kStagedURLKey)->string() + "/Info.plist")));
}

Value mobileCredentials() {
    return Value(common::Dictionary{{std::string(kCredentialsUIDKey), Value::uint64(501)}, {std::string(kCredentialsGIDKey), Value::uint64(501)}});
}

TEST_F(HelperDeviceTest, WithTheClientsIdsOnlyWhatTheClientCouldMoveIsStaged) {
    boot();
    const std::string path = allowedProbe();
    const common::Dictionary asMobile = {{std::string(kClientCredentialsOption), mobileCredentials()}};
    writeFile("/private/var/mobile/Mine.app/Info.plist", "mine", 501);
    ASSERT_EQ(::chown(host("/private/var/mobile/Mine.app").c_str(), 501, 501), 0);
    const Value mine = stage(path, "/private/var/mobile/Mine.app", asMobile);
    ASSERT_EQ(errorCode(mine), 0) << json(mine);
    EXPECT_EQ(lstatOf(*mine.find(kStagedURLKey)->string() + "/Info.plist").st_uid, 33u);

    writeFile("/private/var/mobile/secret.ipa", "root's", 0, 0600);
    const Value secret = stage(path, "/private/var/mobile/secret.ipa", asMobile);
    EXPECT_EQ(errorCode(secret), 107) << json(secret);
    EXPECT_TRUE(stdfs::exists(host("/private/var/mobile/secret.ipa")));
    EXPECT_EQ(lstatOf("/private/var/mobile/secret.ipa").st_uid, 0u);

    stdfs::create_symlink("Mine2.app", host("/private/var/mobile/Link.app"));
    writeFile("/private/var/mobile/Mine2.app/Info.plist", "mine", 501);
    for (const char* refused : {"private/var/mobile/Mine2.app", "/private/var/mobile/../mobile/Mine2.app", "/private/var/mobile/Link.app"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(errorCode(stage(path, refused, asMobile)), 3);
        EXPECT_EQ(errorCode(stage(path, refused)), 3);
    }
    EXPECT_TRUE(stdfs::exists(host("/private/var/mobile/Mine2.app/Info.plist")));
    EXPECT_EQ(stagingEntries().size(), 1u);  // Mine.app's alone
}

TEST_F(HelperDeviceTest, StagesUnderDifferentIdsRunAtOnceEachAsItsOwnClient) {
    boot();
    writeFile("/private/var/mobile/A.app/Info.plist", "a", 501);
    ASSERT_EQ(::chown(host("/private/var/mobile/A.app").c_str(), 501, 501), 0);
    writeFile("/private/var/root/B.app/Info.plist", "b", 0, 0600);
    const Value asRoot = Value(common::Dictionary{{std::string(kCredentialsUIDKey), Value::uint64(0)}, {std::string(kCredentialsGIDKey), Value::uint64(0)}});
    auto replies = sendAll(allowedProbe(),
                           {request(kStageItem, {{std::string(kURLKey), "/private/var/mobile/A.app"},
                                                 {std::string(kOptionsKey), Value(common::Dictionary{{std::string(kClientCredentialsOption), mobileCredentials()}})}}),
                            request(kStageItem, {{std::string(kURLKey), "/private/var/root/B.app"},
                                                 {std::string(kOptionsKey), Value(common::Dictionary{{std::string(kClientCredentialsOption), asRoot}})}}),
                            // mobile may not take root's file, whatever runs beside it
                            request(kStageItem, {{std::string(kURLKey), "/private/var/root/B.app"},
                                                 {std::string(kOptionsKey), Value(common::Dictionary{{std::string(kClientCredentialsOption), mobileCredentials()}})}})},
                           true);
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_EQ(errorCode(replies[0]), 0) << json(replies[0]);
    EXPECT_EQ(errorCode(replies[1]), 0) << json(replies[1]);
    EXPECT_NE(errorCode(replies[2]), 0) << json(replies[2]);  // refused, or too late: root's stage took it
}

TEST_F(HelperDeviceTest, AFailedReturnToRootAbortsTheHelper) {
    boot(false, {{platform::testhooks::kFailIdentityRestoreVariable, "1"}});
    writeFile("/private/var/mobile/A.app/Info.plist", "a", 501);
    ASSERT_EQ(::chown(host("/private/var/mobile/A.app").c_str(), 501, 501), 0);
    const Value reply = stage(allowedProbe(), "/private/var/mobile/A.app", {{std::string(kClientCredentialsOption), mobileCredentials()}});
    EXPECT_NE(reply.find("ProbeError"), nullptr) << json(reply);
    EXPECT_TRUE(device_->waitForLogLine(device_->jobLog(kLabel), "pthread_setugid_np failed to restore root privs; error 1 (Operation not permitted); "
                                                                  "aborting because this thread is in a bad state."));
}

// ---- wipe ----

TEST_F(HelperDeviceTest, WipingRemovesTheStagingRootAndAMissingRootIsSuccess) {
    boot();
    writeFile(std::string(kStagingRoot) + "/temp.abcdef/Left.app/Info.plist", "left", 33);
    const std::string path = allowedProbe();
    EXPECT_EQ(errorCode(send(path, request(kWipeStagingRoot))), 0);
    EXPECT_FALSE(stdfs::exists(host(kStagingRoot)));
    EXPECT_EQ(errorCode(send(path, request(kWipeStagingRoot))), 0);
}

// ---- work done as mobile ----

TEST_F(HelperDeviceTest, ASafeHarborIsMadeAsMobileWhileAStageBesideItKeepsRoot) {
    boot();
    const std::string source = "/private/var/mobile/Harbor";
    writeFile(source + "/Info/Info.plist", "<plist><dict><key>Origin</key><string>test</string></dict></plist>", 501);
    for (int i = 0; i < 200; ++i) writeFile(source + "/Container/Documents/item" + std::to_string(i), "data", 501);
    for (const char* d : {"/private/var/mobile/Harbor", "/private/var/mobile/Harbor/Info", "/private/var/mobile/Harbor/Container",
                          "/private/var/mobile/Harbor/Container/Documents"})
        ASSERT_EQ(::chown(host(d).c_str(), 501, 501), 0);
    writeFile("/private/var/root/R.app/Info.plist", "root only", 0, 0600);
    ::chmod(host("/private/var/root").c_str(), 0700);
    const auto harborRequest = [&](std::optional<Value> credentials) {
        common::Dictionary options;
        if (credentials) options[std::string(kClientCredentialsOption)] = *credentials;
        return request(kCreateSafeHarbor, {{std::string(kIdentifierKey), "com.example.harbored"},
                                           {std::string(kContainerTypeKey), Value::int64(2)},
                                           {std::string(kMigrateDataFromKey), source},
                                           {std::string(kOptionsKey), Value(std::move(options))}});
    };

    // A request that does not say whose source it is takes nothing.
    const Value anonymous = send(allowedProbe(), harborRequest(std::nullopt));
    EXPECT_EQ(errorCode(anonymous), 21) << json(anonymous);
    EXPECT_THAT(errorDescription(anonymous), StartsWith("Client may not move safe harbor source " + source + " : "));
    ASSERT_TRUE(stdfs::exists(host(source + "/Container/Documents/item0")));

    auto replies = sendAll(allowedProbe(),
                           {harborRequest(mobileCredentials()),
                            request(kStageItem, {{std::string(kURLKey), "/private/var/root/R.app"}, {std::string(kOptionsKey), Value(common::Dictionary{})}})},
                           true);
    ASSERT_EQ(replies.size(), 2u);
    ASSERT_EQ(errorCode(replies[0]), 0) << json(replies[0]);
    ASSERT_EQ(errorCode(replies[1]), 0) << json(replies[1]) << ": root's stage reads what only root may";
    EXPECT_EQ(lstatOf(*replies[1].find(kStagedURLKey)->string() + "/Info.plist").st_uid, 33u);
    EXPECT_FALSE(stdfs::exists(host(source)));
    // The harbor's container is mobile's, made by holletd for the mobile user.
    bool found = false;
    for (const auto& e : stdfs::recursive_directory_iterator(host("/private/var/mobile/Containers"))) {
        if (e.path().filename() != "item0") continue;
        found = true;
        struct stat st {};
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 501u);
        ASSERT_EQ(::lstat(e.path().parent_path().parent_path().c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 501u) << "the container itself";
    }
    EXPECT_TRUE(found) << "the harbored items are in mobile's containers";
}


TEST_F(HelperDeviceTest, TheMobileOperationsAnswerTheirOwnRefusalsAndAMissingOldLayoutIsNoFailure) {
    boot();
    const std::string path = allowedProbe();
    EXPECT_EQ(errorCode(send(path, request(kMigrateSystemAppData))), 0);
    EXPECT_TRUE(logged("Migrating system app data containers"));
    EXPECT_TRUE(logged("Migration complete"));

    const Value asMobile = Value(common::Dictionary{{std::string(kClientCredentialsOption), mobileCredentials()}});
    const Value unsupported = send(path, request(kCreateSafeHarbor, {{std::string(kIdentifierKey), "com.example.app"},
                                                                     {std::string(kContainerTypeKey), Value::int64(5)},
                                                                     {std::string(kMigrateDataFromKey), "/private/var/mobile/Harbor"},
                                                                     {std::string(kOptionsKey), asMobile}}));
    EXPECT_EQ(errorCode(unsupported), 25) << json(unsupported);
    EXPECT_EQ(errorDescription(unsupported), "Safe harbors are not supported for container type 5");
    const Value noInfo = send(path, request(kCreateSafeHarbor, {{std::string(kIdentifierKey), "com.example.app"},
                                                                {std::string(kContainerTypeKey), Value::int64(7)},
                                                                {std::string(kMigrateDataFromKey), "/private/var/mobile/Harbor"},
                                                                {std::string(kOptionsKey), asMobile}}));
    EXPECT_EQ(errorCode(noInfo), 31) << json(noInfo);
    EXPECT_TRUE(logged("Register Safe Harbor failed: "));

    const Value snapshot = send(path, request(kCreateAppSnapshot, {{std::string(kBundleIDKey), "com.example.app"},
                                                                   {std::string(kSnapshotToURLKey), "/private/var/mobile/Snap"}}));
    EXPECT_NE(errorCode(snapshot), 0) << "no such app: " << json(snapshot);
    EXPECT_FALSE(stdfs::exists(host("/private/var/mobile/Snap")));
    EXPECT_TRUE(logged("Snapshot requested for com.example.app to /private/var/mobile/Snap. V1: 0, placeholder: 0"));
}

}  // namespace
}  // namespace kestor::helper::testing
