// Changing a data container's protection class while the device is locked: the change waits
// for the unlock (or fails at once), is superseded by a newer one, and survives the daemon.

#include "common/fs/Protection.h"
#include "daemons/holletd/HolletdTestSupport.h"
#include "platform/shell/TerminationAssertion.h"

namespace hollet::testing {
namespace {

using common::fs::ProtectionClass;

// Asks the daemon to change the protection class of a container's content while the device is
// locked, and follows the request through the reply, the pending update file, the log and the
// classes on disk. The fixture prepares files of different classes and only then locks the device.
// Tests that expect a wait start the probe in the background, watch for the change to be parked,
// then unlock and collect the reply. Log counts and the pending file are the signals that keep
// each test in step with the daemon.
constexpr const char* kApp = "com.example.dp";
// The identifier is part of this file name, so it has to change together with kApp.
constexpr const char* kPendingUpdate = "/private/var/root/Library/Hollet/PendingUpdates/com.example.dp-2-501.plist";

class HolletDataProtectionTest : public HolletDeviceTest {
protected:
    void SetUp() override {
        HolletDeviceTest::SetUp();
        boot();
        client_ = allowedProbe();
        const Value made = createOrLookup(client_, 2, kApp);
        ASSERT_EQ(replyError(made), 1u) << json(made);
        path_ = *made.stringAt(pc::kReplyPathKey);
        uuid_ = *made.find(pc::kReplyUuidKey);
        // The names give the class numbers the tests later read back: "two" starts at 2 and
        // "three" at 3. They start out different so that a change to class 1 shows which files it
        // moves and which it leaves.
        for (auto [name, c] : {std::pair{"two", ProtectionClass::CompleteUnlessOpen}, std::pair{"three", ProtectionClass::UntilFirstUnlock},
                               std::pair{"four", ProtectionClass::None}}) {
            writeFile(path_ + "/Documents/" + name, name);
            ASSERT_TRUE(common::fs::setProtectionClass(host(path_ + "/Documents/" + name), c));
        }
        // Files and their classes are in place before the lock. The passcode is set before
        // locking, and the tests use the same one to unlock.
        ASSERT_TRUE(device_->simulator().setPasscode("1234"));
        ASSERT_TRUE(device_->simulator().setStrictProtection(true));
        ASSERT_TRUE(device_->simulator().lock());
        // The daemon hears of the lock by a notice; a change that meets the lock before it retries
        // at once, over and over, and each retry counts as another change waiting.
        ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("LockState=1") > 0; })) << daemonLog();
    }

    // Builds the probe's arguments without the program itself. `retry` decides what a locked
    // device means: true leaves the change waiting for the unlock, false gets error 61 at once.
    std::vector<std::string> protectArguments(int protectionClass, bool retry) {
        return {"send", json(request(pc::Command::SetDataProtection, {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                                                       {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                       {std::string(pc::kIdentifierKey), kApp},
                                                                       {std::string(pc::kDataProtectionClassKey), Value::int64(protectionClass)},
                                                                       {std::string(pc::kIsThirdPartyKey), false},
                                                                       {std::string(pc::kRetryIfLockedKey), retry}}))};
    }
    // A request left waiting: its probe runs on; the reply is in `output` once it ends.
    pid_t startProtect(int protectionClass, const stdfs::path& output) {
        std::vector<std::string> arguments = protectArguments(protectionClass, true);
        // spawn needs the program as the first argument, whereas runProbe is given the client
        // separately; so it is added here and not in protectArguments.
        arguments.insert(arguments.begin(), host(client_).string());
        return platform::testkit::spawn(arguments, {.output = output});
    }
    // Waits up to 20 seconds for the probe to end, then returns the error in its first reply. No
    // output gives 0, which matches neither of the codes the tests expect here (1 and 69).
    std::uint64_t finishedWith(pid_t probe, const stdfs::path& output) {
        EXPECT_EQ(platform::testkit::waitForExit(probe, std::chrono::seconds(20)), 0);
        auto lines = parseLines(platform::testkit::readText(output));
        return lines.empty() ? 0 : replyError(lines.front());
    }
    // Gives nullopt both when the class can't be read and when the item has none; otherwise the
    // class as a number, to compare with the one sent in the request.
    std::optional<int> classOf(const std::string& relative) {
        auto c = common::fs::protectionClass(host(path_ + "/" + relative));
        return c && *c ? std::optional<int>(static_cast<int>(**c)) : std::nullopt;
    }
    bool pending() { return stdfs::exists(host(kPendingUpdate)); }

    std::string client_, path_;
    Value uuid_;
};

TEST_F(HolletDataProtectionTest, AChangeMetByTheLockWaitsForTheUnlockThenFinishes) {
    const stdfs::path output = device_->root() / "protect.out";
    const pid_t probe = startProtect(1, output);
    // Both signs are awaited, the saved file and the log line, so the unlock can't come before the
    // change is parked.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return pending() && logCount("on next unlock") > 0; })) << daemonLog();
    // -1 means the probe was still running after 200 ms. The same process is waited for again in
    // finishedWith.
    EXPECT_EQ(platform::testkit::waitForExit(probe, std::chrono::milliseconds(200)), -1);  // no reply while locked

    ASSERT_TRUE(device_->simulator().unlock("1234"));
    EXPECT_EQ(finishedWith(probe, output), 1u) << platform::testkit::readText(output);
    auto assertions = platform::shell::terminationAssertions();
    ASSERT_TRUE(assertions);
    // The assertion stays in the list after its release, so the test finds exactly one entry and
    // then checks that it is no longer held.
    ASSERT_EQ(assertions->size(), 1u);
    EXPECT_EQ(assertions->front().bundleIdentifier, kApp);
    EXPECT_FALSE(assertions->front().held);  // given up when the change ended

    // A file of class 2 keeps its class when the container goes to 1. Files of the other classes,
    // and the directories themselves, take the new one.
    EXPECT_EQ(classOf("Documents/two"), 2);
    for (const char* item : {"Documents", "Documents/three", "Documents/four", "Library", "Library/Caches", "tmp"})
        EXPECT_EQ(classOf(item), 1) << item;
    const Value info = send(client_, request(pc::Command::InfoValue, {{std::string(pc::kContainerClassKey), Value::uint64(2)},
                                                                     {std::string(pc::kUserIdKey), Value::uint64(1)},
                                                                     {std::string(pc::kIdentifierKey), kApp},
                                                                     {std::string(pc::kUuidKey), uuid_},
                                                                     {std::string(pc::kKeyKey), std::string(pc::kInfoContentProtectionClass)}}));
    // The new class is also recorded as the container's info value, not only set on its files.
    EXPECT_EQ(info.int64At(pc::kReplyInfoValueKey), 1) << json(info);
    EXPECT_FALSE(pending());
}

TEST_F(HolletDataProtectionTest, WithoutRetryALockedDeviceFailsTheChangeAtOnce) {
    // No background process is needed, since the reply comes while the device is still locked.
    auto ran = runProbe(client_, protectArguments(1, false));
    auto lines = parseLines(ran.output);
    ASSERT_FALSE(lines.empty()) << ran.output;
    EXPECT_EQ(replyError(lines.front()), 61u);
    // The refused change must not have touched anything: the file still has the class SetUp gave
    // it.
    EXPECT_EQ(classOf("Documents/three"), 3);
}

TEST_F(HolletDataProtectionTest, ANewerChangeSupersedesOneThatWaits) {
    const stdfs::path first = device_->root() / "first.out", second = device_->root() / "second.out";
    const pid_t older = startProtect(1, first);
    // The older change must be seen waiting before the newer one is sent, otherwise their order
    // would be open. The second wait needs a count above 1, as the first change has already logged
    // its line.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("on next unlock") > 0; })) << daemonLog();
    const pid_t newer = startProtect(1, second);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return logCount("on next unlock") > 1; })) << daemonLog();
    ASSERT_TRUE(device_->simulator().unlock("1234"));
    // Both ask for class 1, so the files can't tell which change was carried out; the replies can.
    // The older one ends with 69 and the newer one with 1.
    EXPECT_EQ(finishedWith(older, first), 69u);
    EXPECT_EQ(finishedWith(newer, second), 1u);
    EXPECT_EQ(classOf("Documents/three"), 1);
    EXPECT_FALSE(pending());
}

TEST_F(HolletDataProtectionTest, AChangeCutShortByTheDaemonsEndFinishesAtItsNextStart) {
    const stdfs::path output = device_->root() / "protect.out";
    const pid_t probe = startProtect(1, output);
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return pending() && logCount("on next unlock") > 0; })) << daemonLog();
    stopDaemon();
    // The waiting probe must end once the daemon is gone, though its change isn't done: the
    // pending file has to outlive them both.
    EXPECT_EQ(platform::testkit::waitForExit(probe, std::chrono::seconds(10)), 0);
    ASSERT_TRUE(pending());
    // Unlocked while the daemon is stopped, so no running daemon sees it happen. The next start
    // has to find the saved change and carry it out by itself.
    ASSERT_TRUE(device_->simulator().unlock("1234"));

    // The request has nothing to do with protection; it is sent to bring the daemon up again.
    ASSERT_EQ(sendForError(client_, request(pc::Command::InvalidateCodeSigningInfo)), 1u);  // the next start
    // The reply above doesn't wait for the resumed change, so the classes are read only after the
    // pending file has gone.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return !pending(); })) << daemonLog();
    EXPECT_EQ(classOf("Documents/three"), 1);
    EXPECT_EQ(classOf("Documents/two"), 2);
}

}  // namespace
}  // namespace hollet::testing
