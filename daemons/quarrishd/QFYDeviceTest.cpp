// The paired-device model against the real link's broker in this process: the registry's
// record is the phone's scripted properties.

#include <gtest/gtest.h>

#include "common/log/Capture.h"
#include "daemons/quarrishd/QFYDevice.h"
#include "daemons/quarrishd/test/InProcessLink.h"
#include "platform/companion/Service.h"
#include "platform/device/DeviceModels.h"
#include "platform/testkit/Processes.h"

namespace quarrishd {
namespace {

using platform::companion::Device;

// The count is atomic because the calls arrive on a global queue while the test's thread polls it.
class CountingObserver final : public QFYDeviceObserver {
public:
    void reachabilityChangedForDevice(const std::shared_ptr<QFYDevice>&) override { ++calls; }
    std::atomic<int> calls{0};
};

// Sets up a phone and a service under the same service name and keeps the one device the service
// lists. Tests copy device_ and alter the copy to play an inactive or foreign device.
class QFYDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        phone_ = link_.phone("com.tamsor.private.ferrit.quarrishsync");
        ASSERT_TRUE(phone_);
        service_ = platform::companion::Service::create("com.tamsor.private.ferrit.quarrishsync");
        auto devices = service_->devices();
        // Guards the front() below: a missing or empty list ends the setup here.
        ASSERT_TRUE(devices && devices->size() == 1u);
        device_ = devices->front();
    }
    std::shared_ptr<QFYDevice> model(common::Dictionary properties) {
        // The properties must be in place before the model is made, since it takes its registry
        // record once, at creation.
        EXPECT_TRUE(phone_->setProperties(std::move(properties)));
        return QFYDevice::initWithWYNDevice(device_);
    }

    // Declared first and so destroyed last, after the phone obtained from it and the service.
    testing::InProcessLink link_;
    std::unique_ptr<peers::phone::PhonePeer> phone_;
    std::unique_ptr<platform::companion::Service> service_;
    Device device_;
};

TEST_F(QFYDeviceTest, AModelNeedsADeviceItsIdentifierAndItsRegistryRecord) {
    common::log::Capture capture;
    EXPECT_FALSE(QFYDevice::initWithWYNDevice(std::nullopt));
    EXPECT_TRUE(capture.contains({.text = "Got nil WYNDevice", .level = common::log::Level::Error}));
    Device nameless = device_;
    nameless.identifier.clear();
    EXPECT_FALSE(QFYDevice::initWithWYNDevice(nameless));
    EXPECT_TRUE(capture.contains({.text = "Failed to get WYN Device Identifier for", .level = common::log::Level::Error}));
    // Has an identifier, so it passes the first two checks and fails at the registry lookup.
    Device stranger = device_;
    stranger.identifier = "another-device";
    EXPECT_FALSE(QFYDevice::initWithWYNDevice(stranger));
    EXPECT_TRUE(capture.contains({.text = "Failed to get YEDevice from WYN device another-device"}));

    auto made = QFYDevice::initWithWYNDevice(device_);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->wynDeviceIdentifier(), device_.identifier);
    EXPECT_TRUE(made->isReachable());
    // Two separately built models are equal because the comparison looks at the identifier alone.
    EXPECT_EQ(*made, *QFYDevice::initWithWYNDevice(device_));
}

TEST_F(QFYDeviceTest, UpdatesFollowTheDeviceAndCallObserversOnlyWhenReachabilityChanges) {
    auto made = QFYDevice::initWithWYNDevice(device_);
    ASSERT_TRUE(made);
    auto observer = std::make_shared<CountingObserver>();
    made->addObserver(observer);

    Device inactive = device_;
    inactive.isActive = false;
    made->updateWYNDevice(inactive);  // reachable -> not
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return observer->calls == 1; }));
    inactive.isConnected = false;
    made->updateWYNDevice(inactive);  // connected flips, active stays false: no change
    // Already unreachable, so this sets the tombstone without another call.
    made->updateWYNDevice(std::nullopt);
    EXPECT_TRUE(made->isTombstone());
    common::log::Capture capture;
    Device stranger = device_;
    stranger.identifier = "another-device";
    made->updateWYNDevice(stranger);
    EXPECT_TRUE(capture.contains({.text = "Refusing to update device " + device_.identifier}));
    EXPECT_TRUE(made->isTombstone());  // the stranger changed nothing
    made->updateWYNDevice(device_);    // back: reachable again
    EXPECT_FALSE(made->isTombstone());
    // Two calls for two changes: reachable to not at the start, and back just now. The updates in
    // between left reachability false.
    EXPECT_TRUE(platform::testkit::waitUntil([&] { return observer->calls == 2; }));
    // The two updates below each flip reachability and would bring the count to 4 if the observer
    // were still listed.
    made->removeObserver(observer.get());
    made->updateWYNDevice(std::nullopt);
    made->updateWYNDevice(device_);
    EXPECT_EQ(observer->calls, 2);
}

TEST_F(QFYDeviceTest, DerivedPropertiesReadTheRegistrysRecord) {
    namespace models = platform::device::models;
    struct Case {
        const char* what;
        common::Dictionary properties;
        std::string model;
        std::string size;
        std::int64_t cpuType;
        bool supportsSync;
    };
    // The rows sit around the limits. A CPUType of 7 is used as it is; 4.2.1 is below 5.0 and
    // gives 12, while 5.0 itself gives 0. 10.1 shows that parts compare as numbers, since as text
    // it would sort before 5.0. For sync, 2.2.0 is just enough and 2.1.9 just too old.
    const Case cases[] = {
        {"model and region", {{"ModelNumber", "MX1"}, {"RegionInfo", "LL/A"}, {"SystemVersion", "2.2.0"}, {"CPUType", 7}},
         "MX1LL/A", "Unknown", 7, true},
        {"no region, old system", {{"ModelNumber", "MX1"}, {"SystemVersion", "4.2.1"}, {"ProductType", std::string(models::kThirdGeneration)}},
         "MX1", "40mm", 12, true},
        {"empty model, 2.1.9", {{"ModelNumber", ""}, {"RegionInfo", "LL/A"}, {"SystemVersion", "2.1.9"},
                                {"ProductType", std::string(models::kFirstGenerationLarge)}},
         "N/A", "42mm", 12, false},
        {"no model, 10.1", {{"SystemVersion", "10.1"}, {"ProductType", std::string(models::kThirdGenerationLarge)}}, "N/A",
         "44mm", 0, true},
        {"5.0", {{"SystemVersion", "5.0"}, {"ProductType", std::string(models::kFirstGeneration)}}, "N/A", "38mm", 0, true},
    };
    for (const Case& c : cases) {
        // The reset stores text under CPUType, which is not taken as a number, so rows without a
        // CPUType fall through to the version rule. SystemVersion needs no reset because every row
        // sets it.
        SCOPED_TRACE(c.what);
        // Each row replaces the keys it names; the rest are cleared first.
        ASSERT_TRUE(phone_->setProperties({{"ModelNumber", ""}, {"RegionInfo", ""}, {"ProductType", ""}, {"CPUType", "none"}}));
        auto made = model(c.properties);
        ASSERT_TRUE(made);
        EXPECT_EQ(made->model(), c.model);
        EXPECT_EQ(made->ridarSize(), c.size);
        EXPECT_EQ(made->cpuType(), c.cpuType);
        EXPECT_EQ(made->supportsQuarrishSync(), c.supportsSync);
        // Relies on every row naming SystemVersion, so a new row must do so too.
        EXPECT_EQ(made->osVersion(), c.properties.at("SystemVersion").string() ? std::optional(*c.properties.at("SystemVersion").string()) : std::nullopt);
    }
}

}  // namespace
}  // namespace quarrishd
