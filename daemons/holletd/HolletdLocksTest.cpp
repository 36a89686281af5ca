// The testing facilities of internal builds (test locks, the retry test, the network-extension
// mapping) and what concurrent clients see of the daemon's locks.

#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/sandbox/UserState.h"

namespace hollet::testing {
namespace {

class HolletLocksTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot(true);
        tester_ = probe("tester", {{std::string(pc::kEntitlementAllowed), true}, {std::string(pc::kEntitlementTestability), true}});
    }
    std::uint64_t testLock(std::uint64_t lock, bool enable) {
        return sendForError(tester_, request(pc::Command::SetTestLock, {{std::string(pc::kTestLockKey), Value::uint64(lock)},
                                                                        {std::string(pc::kEnableKey), enable}}));
    }
    // A request left to run in its own probe; its reply is read once the probe ends.
    struct Pending {
        pid_t pid;
        stdfs::path output;
    };
    Pending start(const Value& r, const std::string& name) {
        const stdfs::path output = device_->root() / (name + ".out");
        return {platform::testkit::spawn({host(tester_).string(), "send", json(r)}, {.output = output}), output};
    }
    std::uint64_t finish(const Pending& p) {
        EXPECT_EQ(platform::testkit::waitForExit(p.pid, std::chrono::seconds(20)), 0);
        auto lines = parseLines(platform::testkit::readText(p.output));
        return lines.empty() ? 0 : replyError(lines.front());
    }
    Value createRequest(const std::string& identifier, bool create) {
        return request(pc::Command::CreateOrLookupContainer, {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                                              {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                              {std::string(pc::kIdentifierKey), identifier},
                                                              {std::string(pc::kCreateIfNecessaryKey), create}});
    }

    std::string tester_;
};

TEST_F(HolletLocksTest, TestLockTwoHoldsDiskUsageUntilReleased) {
    const Value made = createOrLookup(tester_, 2, "com.example.usage");
    ASSERT_EQ(replyError(made), 1u) << json(made);
    ASSERT_EQ(testLock(2, true), 1u);
    const Pending usage = start(request(pc::Command::DiskUsage, {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                                                 {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                 {std::string(pc::kUuidKey), *made.find(pc::kReplyUuidKey)},
                                                                 {std::string(pc::kIdentifierKey), "com.example.usage"}}),
                                "usage");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Waiting on lock: 2") == 1; })) << daemonLog();
    EXPECT_EQ(logCount("No longer waiting on lock: 2"), 0u);
    ASSERT_EQ(testLock(2, false), 1u);
    EXPECT_EQ(finish(usage), 1u);
    EXPECT_EQ(logCount("No longer waiting on lock: 2"), 1u);
}

TEST_F(HolletLocksTest, TestLockZeroHoldsCreationsButNotLookups) {
    ASSERT_EQ(replyError(createOrLookup(tester_, 2, "com.example.existing")), 1u);
    ASSERT_EQ(testLock(0, true), 1u);
    const std::size_t waits = logCount("Waiting to lock all identifiers for writing");
    const Pending creation = start(createRequest("com.example.fresh", true), "create");
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("Waiting to lock all identifiers for writing") > waits; })) << daemonLog();
    // A lookup reads through the held lock.
    EXPECT_EQ(replyError(createOrLookup(tester_, 2, "com.example.existing", false)), 1u);
    EXPECT_EQ(platform::testkit::waitForExit(creation.pid, std::chrono::milliseconds(0)), -1);
    ASSERT_EQ(testLock(0, false), 1u);
    EXPECT_EQ(finish(creation), 1u);
    // Locks 0 and 1 never both; 7 is no lock; 6 without Enable resets.
    ASSERT_EQ(testLock(0, true), 1u);
    EXPECT_EQ(testLock(1, true), 38u);
    EXPECT_EQ(testLock(7, true), 38u);
    EXPECT_EQ(testLock(6, false), 1u);
    EXPECT_EQ(replyError(createOrLookup(tester_, 2, "com.example.after-reset")), 1u);
}

TEST_F(HolletLocksTest, ConcurrentCreationsOfOneIdentifierMakeOneContainer) {
    auto ran = runProbe(tester_, {"send-parallel", "16", json(createRequest("com.example.race", true))});
    ASSERT_EQ(ran.status, 0) << ran.output;
    const auto replies = parseLines(ran.output);
    ASSERT_EQ(replies.size(), 16u);
    std::set<std::string> paths;
    std::size_t created = 0;
    for (const Value& r : replies) {
        ASSERT_EQ(replyError(r), 1u) << json(r);
        paths.insert(*r.stringAt(pc::kReplyPathKey));
        if (r.find(pc::kReplyExistedKey)->asBool() == false) ++created;
    }
    EXPECT_EQ(paths.size(), 1u);
    EXPECT_EQ(created, 1u);
    std::size_t directories = 0;
    for (const auto& e : stdfs::directory_iterator(host(kAppDataRoot))) {
        auto metadata = plistAt((stdfs::path(kAppDataRoot) / e.path().filename()).string() + "/.com.tamsor.hollet_depot.metadata.plist");
        if (metadata && metadata->at("HLTMetadataIdentifier") == Value("com.example.race")) ++directories;
    }
    EXPECT_EQ(directories, 1u);
}

TEST_F(HolletLocksTest, TheRetryTestEndsTheDaemonAsOftenAsAskedThenSucceeds) {
    const Value retry = request(pc::Command::RetryTest, {{std::string(pc::kUserIdKey), Value::uint64(1)},
                                                         {std::string(pc::kNumRetryCrashesKey), Value::uint64(2)}});
    const auto replies = sendAll(tester_, {retry, retry, retry});
    ASSERT_EQ(replies.size(), 3u);
    EXPECT_TRUE(replies[0].find("ProbeError")) << json(replies[0]);
    EXPECT_TRUE(replies[1].find("ProbeError")) << json(replies[1]);
    EXPECT_EQ(replyError(replies[2]), 1u) << json(replies[2]);
    EXPECT_EQ(logCount("Crashing"), 2u);
}

TEST_F(HolletLocksTest, OnlyTheSessionManagerMapsANetworkExtensionContainerForTheAgent) {
    const std::string manager = probe("session-manager", {{std::string(pc::kEntitlementNetworkExtension), true}},
                                      std::string("com.tamsor.ovarsessionmanager"));
    const std::string other = probe("other", {{std::string(pc::kEntitlementNetworkExtension), true}}, std::string("com.example.other"));
    auto extension = [&](const std::string& client) {
        return sendForError(client, request(pc::Command::SetNetworkExtension, {{std::string(pc::kContainerClassKey), Value::uint64(6)},
                                                                               {std::string(pc::kIdentifierKey), "com.example.vpn"}}));
    };
    EXPECT_EQ(extension(other), 49u);
    ASSERT_EQ(extension(manager), 1u);
    const Value vpn = send(tester_, request(pc::Command::CreateOrLookupContainer, {{std::string(pc::kContainerClassKey), Value::uint64(6)},
                                                                                  {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                                  {std::string(pc::kIdentifierKey), "com.example.vpn"}}));
    ASSERT_EQ(replyError(vpn), 1u) << json(vpn);
    auto item = platform::sandbox::userStateItem(501, platform::sandbox::kUserStateDataContainer, "com.tamsor.ovaragent");
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->path, *vpn.stringAt(pc::kReplyPathKey));
}

}  // namespace
}  // namespace hollet::testing
