#include "daemons/brockeld/pairing/TrustState.h"

#include <gtest/gtest.h>

#include <future>

#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingTestSupport.h"
#include "platform/ipc/Transaction.h"

namespace brockeld {
namespace {

using common::Value;
using testing::dict;
using testing::ServedHost;

class TrustStateTest : public testing::PairingTest {
protected:
    static trust_state snapshot() {
        trust_state copy;
        pairing_queue().sync([&] {
            const trust_state& trust = pairing_trust_state();
            copy.connection_number = trust.connection_number;
            copy.allow_unpaired_ptp = trust.allow_unpaired_ptp;
            copy.mux_transaction_held = trust.mux_transaction_held;
            copy.host_attached = trust.host_attached;
        });
        return copy;
    }
};

TEST_F(TrustStateTest, UnpairedPictureTransferOnlyWithinNineSecondsOfTrust) {
    struct Case {
        std::uint64_t secondsAgo;
        bool trustedEver;
        bool allowed;
    } cases[] = {{9, true, true}, {10, true, false}, {0, false, false}};
    for (const auto& c : cases) {
        pairing_queue().sync([&] {
            pairing_trust_state().trust_time = c.trustedEver ? seconds_since_boot() - c.secondsAgo : 0;
        });
        usb_host_connected(true);
        set_host_identifier("SYSTEM-1");  // known, so no one waits for it
        EXPECT_EQ(snapshot().allow_unpaired_ptp, c.allowed) << c.secondsAgo;
        std::string error;
        conn_state local;
        local.store = store_;
        local.platform = &platform_;
        local.connection_type = kConnLocal;
        if (c.allowed) {
            EXPECT_TRUE(is_host_trusted(&local, "com.tamsor.ptp", nullptr, &error)) << error;
        }
        usb_host_disconnected(store_, true);
    }
    EXPECT_EQ(alerts_.count(), 0u);
}

TEST_F(TrustStateTest, AttachesMoveTheConnectionNumberAndHoldOneTransaction) {
    const auto start = snapshot().connection_number;
    const auto transactions = platform::ipc::transactionCount();
    usb_host_connected(false);
    EXPECT_EQ(platform::ipc::transactionCount(), transactions) << "only a host with the multiplexer holds the daemon";
    usb_host_connected(true);
    usb_host_connected(true);
    EXPECT_EQ(snapshot().connection_number, start + 3);
    EXPECT_TRUE(snapshot().mux_transaction_held);
    EXPECT_EQ(platform::ipc::transactionCount(), transactions + 1);
    usb_host_disconnected(store_, true);
    usb_host_disconnected(store_, true);
    EXPECT_EQ(platform::ipc::transactionCount(), transactions) << "ended once, at the first detach";
    EXPECT_FALSE(snapshot().mux_transaction_held);
    EXPECT_FALSE(snapshot().host_attached);
    pairing_queue().sync([] { pairing_trust_state().connection_number = ~std::uint64_t{0}; });
    mux_inactive();
    EXPECT_EQ(snapshot().connection_number, kFirstConnectionNumber) << "wrapping starts again at 2";
}

TEST_F(TrustStateTest, TrustedDeviceNoticeGoesOutOnlyWhileTheDeviceIsOpen) {
    platform_.lock = 1;
    usb_host_connected(true);
    EXPECT_EQ(notices_, 0) << "attached while locked";
    lock_state_changed();
    EXPECT_EQ(notices_, 0) << "still locked";
    platform_.lock = 0;
    lock_state_changed();
    EXPECT_EQ(notices_, 1) << "unlocked with the host attached";
    usb_host_disconnected(store_, true);
    lock_state_changed();
    EXPECT_EQ(notices_, 1) << "no host attached";
    platform_.lock = kLockStateNoPasscode;
    usb_host_connected(true);
    EXPECT_EQ(notices_, 2) << "attached to a device without a passcode";
}

TEST_F(TrustStateTest, HostIdentifierIsAwaitedOnlyWithTheMultiplexer) {
    EXPECT_FALSE(get_untrusted_host_buid()) << "without the multiplexer nobody waits";
    usb_host_connected(true);
    auto waited = std::async(std::launch::async, [] { return get_untrusted_host_buid(); });
    // The multiplexer names the host through the value request.
    ServedHost served(store_, &platform_, kConnUSB);
    ASSERT_TRUE(testing::eventually([] {
        bool waiting = false;
        pairing_queue().sync([&] { waiting = pairing_trust_state().waiting_for_identifier; });
        return waiting;
    }));
    auto reply = served.request(dict({{"Request", "SetValue"}, {"Key", "UntrustedHostBUID"}, {"Value", "SYSTEM-7"}}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(waited.get(), "SYSTEM-7");
    EXPECT_EQ(get_untrusted_host_buid(), "SYSTEM-7");
}

TEST_F(TrustStateTest, PictureTransferCanBeSwitchedOffForUnpairedHosts) {
    data_ark_set(store_, "com.tamsor.mobile.debug", "DisableUnpairedPTP", Value(true));
    usb_host_connected(true);
    set_host_identifier("SYSTEM-1");
    conn_state local;
    local.store = store_;
    local.platform = &platform_;
    local.connection_type = kConnLocal;
    std::string error;
    EXPECT_FALSE(is_host_trusted(&local, "com.tamsor.ptp", nullptr, &error));
    EXPECT_EQ(error, "MissingHostID");
    set_trusted_host(store_, true);
    EXPECT_TRUE(is_host_trusted(&local, "com.tamsor.ptp", nullptr, &error)) << "a trusted host needs no prompt";
}

}  // namespace
}  // namespace brockeld
