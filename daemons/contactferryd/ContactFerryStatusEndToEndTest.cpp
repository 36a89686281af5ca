// contactferryd's status service and state files as other processes meet them: a client without
// entitlements asks whether a session runs, and a switch of the paired phone moves the server
// state at once and the shadow once it has closed for idleness.

#include "common/fs/DeviceRoot.h"
#include "common/value/Value.h"
#include "daemons/contactferryd/test/ContactFerryDevice.h"
#include "platform/device/Device.h"
#include "platform/notify/Notify.h"
#include "tests/peers/phone/PhonePeer.h"

namespace contactferryd::testing {
namespace {

class ContactFerryStatusEndToEndTest : public ContactFerryDevice {
protected:
    void SetUp() override {
        ContactFerryDevice::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        const auto phoneRoot = common::fs::platformStateDir() / "companion-phone";
        ASSERT_TRUE(platform::testkit::waitUntil([&] {
            auto connected = peers::phone::PhonePeer::connect(phoneRoot, "com.example.link-control");
            if (connected) link_ = std::move(*connected);
            return link_ != nullptr;
        }));
    }
    void TearDown() override {
        link_.reset();
        ContactFerryDevice::TearDown();
    }

    std::unique_ptr<peers::phone::PhonePeer> link_;
};

TEST_F(ContactFerryStatusEndToEndTest, AnyClientHearsYesWhileASessionRunsAndNoBeforeAndAfter) {
    syncFromPhone({added("A", "Alpha")});
    EXPECT_EQ(isSyncing(), false);

    // The phone's reset session reaches the daemon, whose answer then stays in the link: the
    // session is in progress until the link lets it go.
    ASSERT_TRUE(link_->setLinkUp(false));
    phone_->script([](auto& s) { s.toSend = {added("B", "Beta")}; });
    phone_->startResetSession();
    // The phone sends its start right after it records the session.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return phone_->sessions().size() >= 2; }));
    ASSERT_TRUE(link_->setDelay(3600));
    ASSERT_TRUE(link_->setLinkUp(true));
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return timesLogged("service:startSession:error:") >= 2; }));
    EXPECT_EQ(isSyncing(), true);

    ASSERT_TRUE(link_->setDelay(0));
    ASSERT_TRUE(link_->setLinkUp(false));
    ASSERT_TRUE(link_->setLinkUp(true));
    auto session = phone_->endedSession(2);
    ASSERT_TRUE(session);
    EXPECT_FALSE(session->error);
    ASSERT_TRUE(daemonDone(2));
    EXPECT_EQ(isSyncing(), false);
    EXPECT_EQ(store().contactCount().value_or(0), 1u);
}

TEST_F(ContactFerryStatusEndToEndTest, APairingSwitchMovesTheServerStateAtOnceAndTheShadowOnceItClosedForIdleness) {
    syncFromPhone({added("FIRST", "First")});
    const auto before = stateFolder();
    ASSERT_TRUE(before);
    ASSERT_EQ(shadowGuids(before), std::set<std::string>{"FIRST"});

    const std::string pairing = common::Uuid::random().string();
    ASSERT_TRUE(link_->switchActivePairedDevice("Second Phone", std::nullopt, pairing));
    const auto after = device_.host("/var/mobile/Library/DeviceRegistry/" + pairing + "/AddressBook");
    ASSERT_TRUE(logged("server state reopened."));
    EXPECT_TRUE(std::filesystem::exists(after / "ServerState.plist"));

    // Sixty seconds of the device's uptime after its last use, the shadow closes... Each use runs
    // in a transaction of the daemon and arms the idle timer as it ends: with none left, the last
    // one has armed it.
    ASSERT_TRUE(platform::testkit::waitUntil([&] { return device_.zidevectl({"idle-state", std::string(kJob)}).output.rfind("Transactions\t0\n", 0) == 0; }))
        << device_.zidevectl({"idle-state", std::string(kJob)}).output;
    ASSERT_TRUE(device_.simulator().advanceClocks(61));
    ASSERT_TRUE(logged("shadow idleTimer fired"));
    // ...and the next session opens the new pairing's file, leaving the old one as it was.
    syncFromPhone({added("SECOND", "Second")});
    EXPECT_TRUE(std::filesystem::exists(after / "ABSABShadow.db"));
    EXPECT_EQ(shadowGuids(after), std::set<std::string>{"SECOND"});
    EXPECT_EQ(shadowGuids(before), std::set<std::string>{"FIRST"});

    // A session the wrist sends now writes its state into the new pairing's file alone.
    const std::size_t sessions = phone_->sessions().size();
    phone_->askWristForSession(PeerSession::Delta);
    auto sent = phone_->endedSession(sessions + 1);
    ASSERT_TRUE(sent && !sent->error);
    ASSERT_TRUE(daemonDone(sessions + 1));
    auto stateIn = [](const std::filesystem::path& folder) {
        auto read = common::plist::readFile(folder / "ServerState.plist");
        return read && read->dictionary() ? *read->dictionary() : common::Dictionary{};
    };
    const common::Dictionary moved = stateIn(after);
    ASSERT_TRUE(moved.contains("sessionEdition"));
    EXPECT_EQ(moved.at("sessionEdition").asInt64(), 1);
    EXPECT_EQ(moved.at("failureCount").asInt64(), 0);
    EXPECT_FALSE(stateIn(*before).contains("sessionEdition"));
}

}  // namespace
}  // namespace contactferryd::testing
