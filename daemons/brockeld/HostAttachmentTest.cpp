/*
 * Drives the attachment watch against an in-process device: services are published or removed,
 * then the store's host values, the posted notifications and the trust state are checked. Events
 * reach the watch through the fixture's handler queue, so the tests poll with waitUntil before
 * checking results. The pairing environment and trust state are shared by the whole process, so
 * the fixture sets them up before each test and clears them afterwards.
 */
#include "daemons/brockeld/HostAttachment.h"

#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/DataArk.h"
#include "daemons/brockeld/Lockstart.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "daemons/brockeld/pairing/TrustState.h"
#include "platform/device/DeviceProtocol.h"
#include "platform/device/DeviceTestSupport.h"
#include "platform/hostbridge/UsbMultiplexer.h"

namespace brockeld {
namespace {

// Each test keeps its watch in a local variable, so the observations end before TearDown frees the
// store they point to.
class HostAttachmentTest : public platform::device::testing::InProcessDeviceTest {
protected:
    void SetUp() override {
        InProcessDeviceTest::SetUp();
        store_ = lockstart_local(platform_);
        pairing_environment environment;
        environment.platform = &platform_;
        environment.store = store_;
        environment.notify_trusted_device = [this] {
            ++notices_;
            return 0;
        };
        pairing_environment_install(std::move(environment));
        reset_trust_state_for_testing();
    }
    void TearDown() override {
        // The environment holds pointers to the store and platform, so it is replaced before the
        // store is freed.
        pairing_environment_install({});
        reset_trust_state_for_testing();
        data_ark_free(store_);
        InProcessDeviceTest::TearDown();
    }
    // Copies the list on the handler queue, where the watch posts, so the read does not overlap a
    // post.
    std::vector<std::string> posted() {
        std::vector<std::string> seen;
        handlerQueue_.sync([&] { seen = platform_.posted; });
        return seen;
    }
    // None when the key is absent, so a value never stored differs from a stored false.
    std::optional<bool> value(std::string_view key) {
        auto stored = data_ark_copy(store_, std::nullopt, key);
        return stored ? stored->asBool() : std::nullopt;
    }

    testing::FakePlatform platform_;
    data_ark* store_ = nullptr;
    // Atomic because the notice may be raised on another thread than the one that checks it.
    std::atomic<int> notices_{0};
};

TEST_F(HostAttachmentTest, AttachAndDetachSetTheHostValuesAndArePosted) {
    auto watch = brockel_observe_host_attachment(*device_, platform_, store_, handlerQueue_);
    // Starts as true, so the false expected below has to come from the attach itself.
    data_ark_set(store_, std::nullopt, "TrustedHostAttached", common::Value(true));
    auto path = platform::hostbridge::attachHost(*device_);
    ASSERT_TRUE(path);
    // posted() takes its turn on the handler queue, so seeing the entry means the attach handler
    // has also got past usb_host_connected, which follows the post.
    ASSERT_TRUE(platform::device::testing::waitUntil([&] { return posted().size() == 1; }));
    EXPECT_TRUE(host_attached());
    EXPECT_EQ(value("HostAttached"), true);
    EXPECT_EQ(value("TrustedHostAttached"), false) << "a new host is not trusted before it proves it";
    EXPECT_EQ(notices_, 1) << "attached to an unlocked device";

    ASSERT_TRUE(platform::hostbridge::detachHost(*device_, *path));
    ASSERT_TRUE(platform::device::testing::waitUntil([&] { return posted().size() == 2; }));
    EXPECT_EQ(posted(), (std::vector<std::string>{kHostAttachedNotification, kHostDetachedNotification}));
    EXPECT_FALSE(host_attached());
    EXPECT_EQ(value("HostAttached"), false);
}

TEST_F(HostAttachmentTest, UnlockWithAHostAttachedSendsTheTrustedDeviceNotice) {
    platform_.lock = 1;
    auto watch = brockel_observe_host_attachment(*device_, platform_, store_, handlerQueue_);
    ASSERT_TRUE(platform::hostbridge::attachHost(*device_));
    ASSERT_TRUE(platform::device::testing::waitUntil([&] { return host_attached(); }));
    EXPECT_EQ(notices_, 0) << "attached while locked";
    platform_.lock = 0;
    // Changing the fake's lock state alone tells nobody; this notification is what makes the watch
    // look again.
    notifier().post(platform::device::protocol::kLockStatusNotification);
    EXPECT_TRUE(platform::device::testing::waitUntil([&] { return notices_ == 1; }));
}

TEST_F(HostAttachmentTest, TheMultiplexersDeviceFunctionAttachesOrResetsTheHost) {
    auto watch = brockel_observe_host_attachment(*device_, platform_, store_, handlerQueue_);
    auto connectionNumber = [] {
        std::uint64_t number = 0;
        pairing_queue().sync([&] { number = pairing_trust_state().connection_number; });
        return number;
    };
    // Later numbers are compared with this one, so the test does not depend on where the reset
    // leaves the count.
    const auto start = connectionNumber();
    // Active, but not the multiplexer's function: the two services together must advance the
    // number by just one.
    ASSERT_TRUE(device_->addService("/", "other-function", "IOUSBDeviceInterface",
                                    {{"USBDeviceFunction", "PTP"}, {"IsActive", true}}));
    ASSERT_TRUE(device_->addService("/", "mux-function", "IOUSBDeviceInterface",
                                    {{"USBDeviceFunction", "TamsorUSBMux"}, {"IsActive", true}}));
    ASSERT_TRUE(platform::device::testing::waitUntil([&] { return connectionNumber() == start + 1; }));
    EXPECT_TRUE(host_attached());
    pairing_queue().sync([] { EXPECT_FALSE(pairing_trust_state().mux_transaction_held) << "not the multiplexer's attach"; });

    // Plants an identifier, so that the inactive function has something to forget.
    pairing_queue().sync([] { pairing_trust_state().host_identifier = "SYSTEM-1"; });
    // Has no IsActive property at all, which the watch takes as inactive.
    ASSERT_TRUE(device_->addService("/", "idle-function", "IOUSBDeviceInterface", {{"USBDeviceFunction", "TamsorUSBMux"}}));
    ASSERT_TRUE(platform::device::testing::waitUntil([&] { return connectionNumber() == start + 2; }));
    pairing_queue().sync([] { EXPECT_FALSE(pairing_trust_state().host_identifier) << "an inactive function forgets the host"; });
    EXPECT_TRUE(host_attached());
}

}  // namespace
}  // namespace brockeld
