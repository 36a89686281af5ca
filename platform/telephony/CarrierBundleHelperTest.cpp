#include "platform/telephony/CarrierBundleHelper.h"

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/telephony/TelephonyClient.h"

namespace platform::telephony {
namespace {

void writeSettings(const std::string& bundle, const common::Dictionary& values) {
    const auto host = common::fs::hostPath(bundle + "/carrier.plist");
    std::filesystem::create_directories(host.parent_path());
    auto bytes = common::plist::writeXml(common::Value(values));
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(common::fs::writeFileAtomically(host, *bytes, 0644));  // never seen half written
}

class CarrierBundleHelperTest : public ::testing::Test {
protected:
    void TearDown() override { TelephonySimulator::reset(); }
    common::testing::TempDeviceRoot root_;
};

// The values come from the bundle of the SIM used for data, read afresh each time; without a
// bundle, a settings file or the key there is no value.
TEST_F(CarrierBundleHelperTest, ValuesComeFromTheDataSimsBundle) {
    CarrierBundleHelper& helper = CarrierBundleHelper::shared();
    EXPECT_FALSE(helper.copyValue("CarrierName"));
    EXPECT_FALSE(helper.boolValue("Flag"));

    TelephonySimulator::setCarrierBundleLocation(1, "/bundles/one.bundle");
    EXPECT_EQ(helper.bundleLocation(), "/bundles/one.bundle");
    EXPECT_FALSE(helper.stringValue("CarrierName"));  // no settings file yet
    writeSettings("/bundles/one.bundle", {{"CarrierName", common::Value("One")}, {"Flag", common::Value(true)}});
    writeSettings("/bundles/two.bundle", {{"CarrierName", common::Value("Two")}, {"Flag", common::Value("yes")}});
    EXPECT_EQ(helper.stringValue("CarrierName"), "One");
    EXPECT_TRUE(helper.boolValue("Flag"));
    EXPECT_FALSE(helper.copyValue("Missing"));

    TelephonySimulator::setCarrierBundleLocation(2, "/bundles/two.bundle");
    EXPECT_EQ(helper.stringValue("CarrierName"), "One");  // no preference: the lowest slot
    TelephonySimulator::setPreferredDataSlot(2);
    EXPECT_EQ(helper.stringValue("CarrierName"), "Two");
    EXPECT_FALSE(helper.boolValue("Flag"));  // not a boolean
    writeSettings("/bundles/two.bundle", {{"CarrierName", common::Value("Two, renamed")}});
    EXPECT_EQ(helper.stringValue("CarrierName"), "Two, renamed");
}

class Counter final : public CarrierBundleHelperDelegate {
public:
    void carrierBundleDidChange() override {
        ++calls;
        heard.signal();
    }
    std::atomic<int> calls{0};
    Semaphore heard;
};

// A bundle change and a new data SIM both reach every delegate; a removed one hears nothing.
TEST_F(CarrierBundleHelperTest, DelegatesHearChangesUntilRemoved) {
    CarrierBundleHelper& helper = CarrierBundleHelper::shared();
    Counter first, second;
    helper.addDelegate(&first);
    helper.addDelegate(&first);  // once only
    helper.addDelegate(&second);
    TelephonySimulator::changeCarrierBundle(1);
    first.heard.wait();
    second.heard.wait();
    TelephonySimulator::setPreferredDataSlot(2);
    first.heard.wait();
    second.heard.wait();
    helper.removeDelegate(&second);
    TelephonySimulator::changeCarrierBundle(1);
    first.heard.wait();
    helper.removeDelegate(&first);
    EXPECT_EQ(first.calls, 3);
    EXPECT_EQ(second.calls, 2);
}

}  // namespace
}  // namespace platform::telephony
