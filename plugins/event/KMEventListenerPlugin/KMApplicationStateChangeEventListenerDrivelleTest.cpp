#include "KMApplicationStateChangeEventListenerDrivelle.h"

#include <thread>

#include <gtest/gtest.h>

#include "common/testing/TempDeviceRoot.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/shell/ShellSimulator.h"
#include "platform/telemetry/TelemetryReader.h"

namespace kmevents {
namespace {

using namespace std::chrono_literals;
using platform::shell::DisplayLayout;
using platform::shell::DisplayLayoutElement;

DisplayLayoutElement primary(const char* id) { return {id, id, platform::shell::kLayoutRolePrimary, true, true}; }

class DrivelleTest : public ::testing::Test {
protected:
    void SetUp() override {
        main_ = std::move(*platform::shell::DisplayLayoutMonitor::create(platform::shell::kDisplayTypeMain));
        car_ = std::move(*platform::shell::DisplayLayoutMonitor::create(platform::shell::kDisplayTypeCar));
        listener_ = std::make_unique<KMApplicationStateChangeEventListenerDrivelle>(*main_, *car_);
    }
    // Shows the car display's layout and waits until its monitor has it.
    void attachCar(const DisplayLayout& layout) {
        ASSERT_TRUE(platform::shell::ShellSimulator::showLayout(layout));
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!(car_->currentLayout() == layout) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        ASSERT_EQ(car_->currentLayout(), layout);
        // The monitor had handed the layout to the listener before it showed it as current.
        listener_->queue().sync([] {});
    }
    void show(const DisplayLayout& layout) { listener_->queue().sync([&] { listener_->layoutUpdated(layout); }); }
    // From the day the test began on: a report made after midnight counts too.
    std::int64_t scalar(const std::string& key) const {
        return platform::telemetry::scalarValueSince(key, firstDay_).value().value_or(0);
    }

    common::testing::TempDeviceRoot root_;
    const std::int64_t firstDay_ = platform::telemetry::currentDay();
    platform::VirtualTime time_;
    std::unique_ptr<platform::shell::DisplayLayoutMonitor> main_, car_;
    std::unique_ptr<KMApplicationStateChangeEventListenerDrivelle> listener_;
};

TEST_F(DrivelleTest, PrimaryAppsAreCountedOnEachDisplayWhileACarIsAttached) {
    const DisplayLayout phoneA{platform::shell::kDisplayTypeMain, 200, 100, {primary("com.example.a")}};
    const DisplayLayout phoneB{platform::shell::kDisplayTypeMain, 200, 100, {primary("com.example.b")}};
    show(phoneA);  // no car display: nothing counts
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivellePhone.com.example.a"), 0);

    const DisplayLayout carMap{platform::shell::kDisplayTypeCar, 800, 480, {primary("com.example.map")}};
    attachCar(carMap);  // the car monitor's update reaches the listener itself
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivelleCar.com.example.map"), 1);
    show(phoneA);
    time_.advance(5400ms);
    show(phoneB);
    show(phoneB);  // shown again: counted again, no time yet
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivellePhone.com.example.a"), 1);
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivellePhone.com.example.b"), 2);
    EXPECT_EQ(scalar("com.tamsor.appActiveTimeDrivellePhone.com.example.a"), 5);
    EXPECT_EQ(scalar("com.tamsor.appActiveTimeDrivellePhone.com.example.b"), 0);

    time_.advance(3s);
    attachCar(DisplayLayout{platform::shell::kDisplayTypeCar, 800, 480, {}});  // the car display went blank
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivelleCar.com.example.map"), 1);
    EXPECT_EQ(scalar("com.tamsor.appActiveTimeDrivelleCar.com.example.map"), 8);

    attachCar(DisplayLayout{platform::shell::kDisplayTypeCar, 0, 0, {}});  // unplugged
    show(phoneA);
    EXPECT_EQ(scalar("com.tamsor.appActivationCountDrivellePhone.com.example.a"), 1);
}

}  // namespace
}  // namespace kmevents
