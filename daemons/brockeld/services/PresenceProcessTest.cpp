// brockeld as a job of the real launch service: it tells the system the USB link is up before
// migration has finished and hears the migrator's end across processes; it hears the device's
// power messages, switches wake on wireless on and keeps a device woken by a wake packet awake;
// it takes in the service agents of a disk image mounted after it started.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "daemons/brockeld/BrockelTestSupport.h"
#include "daemons/brockeld/services/MigrationSignal.h"
#include "daemons/brockeld/services/ServiceArk.h"
#include "daemons/brockeld/services/WakeOnWireless.h"
#include "platform/device/Device.h"
#include "platform/diskimages/DiskImages.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Device.h"
#include "platform/testkit/Ports.h"
#include "platform/testkit/Processes.h"
#include "platform/wifi/WiFiManagerClient.h"

namespace brockeld {
namespace {

using platform::testkit::waitUntil;

// Long enough for the launcher to start brockeld and brockeld to reach its start-up steps.
constexpr auto kStartLimit = std::chrono::seconds(20);

bool usbUp() {
    auto state = platform::notify::state(kUsbUpNotification);
    return state && *state == 1;
}

class PresenceProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto program = device_.host("/usr/libexec/brockeld");
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(BROCKELD_PATH, program);
        ::chmod(program.c_str(), 0755);
        testing::writeJobOnPort(BROCKELD_JOB_PATH, device_.host("/System/Library/ZideveDaemons/com.tamsor.mobile.brockeld.plist"),
                                platform::testkit::freeLoopbackPort());
        ASSERT_TRUE(device_.boot());
    }
    void TearDown() override { device_.shutdown(); }

    platform::testkit::Device device_;
};

TEST_F(PresenceProcessTest, UsbUpComesBeforeMigrationAndTheMigratorsEndPostsCompletion) {
    auto completion = device_.notification(kDataMigrationCompleteNotification);
    ASSERT_TRUE(waitUntil(usbUp, kStartLimit));
    EXPECT_FALSE(completion.ready());

    auto migration = platform::migration::MigrationEnvironment::open();
    ASSERT_TRUE(migration);
    const auto build = platform::migration::MigrationEnvironment::buildVersion();
    ASSERT_TRUE(build);
    ASSERT_TRUE(migration->setLastBuildVersion(*build));
    ASSERT_TRUE(platform::notify::post(kMigrationDidFinishNotification));
    EXPECT_TRUE(completion.get());
    EXPECT_TRUE(usbUp());
}

TEST_F(PresenceProcessTest, WakePacketJustBeforeTheWakeKeepsTheDeviceAwake) {
    ASSERT_TRUE(waitUntil(usbUp, kStartLimit));
    auto& device = device_.simulator();
    auto address = device.property("WifiAddressData");
    ASSERT_TRUE(address && address->data());
    common::Bytes frame(116, 0);
    frame[12] = 0x08;
    frame[13] = 0x42;
    const auto pattern = wake_packet_pattern(*address->data());
    std::copy(pattern.begin(), pattern.end(), frame.begin() + 20);
    auto driver = device.addService("/", "wlan0", std::string(kWifiDriverClass), {});
    ASSERT_TRUE(driver);

    auto heldByBrockeld = [&] {
        auto held = device.assertions();
        return held && std::any_of(held->begin(), held->end(), [](const platform::device::PowerAssertion& assertion) {
                   return assertion.name == kWakeAssertionName && assertion.type == kWakeAssertionType;
               });
    };
    // brockeld registers for power just after it signals USB-up: a wake it missed is tried again.
    EXPECT_TRUE(waitUntil([&] {
        const auto nowMs = static_cast<std::int64_t>(common::uptimeNanos() / 1'000'000);
        common::Dictionary params{{std::string(kWakeUpDataKey), common::Value(frame)},
                                  {std::string(kWakeUpTimeStampKey), common::Value::int64(nowMs)}};
        if (!device.setServiceProperties(*driver, {{std::string(kWakeUpParamsKey), common::Value(params)}})) return false;
        if (!device.sleep() || !device.wake()) return false;
        return waitUntil(heldByBrockeld, std::chrono::seconds(1));
    }, kStartLimit));
    EXPECT_TRUE(waitUntil([] {
        auto wifi = platform::wifi::WiFiManagerClient::create();
        return wifi && wifi->wakeOnWireless();
    }, kStartLimit));
}

TEST_F(PresenceProcessTest, ImageMountedAfterStartAnnouncesItsServices) {
    ASSERT_TRUE(waitUntil(usbUp, kStartLimit));
    const std::string mount = "/private/var/mnt/developer";
    const auto agents = device_.host(mount + std::string(kServiceAgentsDirectory));
    std::filesystem::create_directories(agents);
    for (auto folder = agents; folder != device_.host(mount).parent_path(); folder = folder.parent_path())
        ::chmod(folder.c_str(), 0755);
    auto agent = common::plist::writeXml(common::Value(common::Dictionary{
        {"Label", common::Value("com.tamsor.developer-agent")},
        {"ProgramArguments", common::Value(common::Array{common::Value("usr/libexec/agent")})}}));
    ASSERT_TRUE(agent);
    std::ofstream(agents / "agent.plist", std::ios::binary)
        .write(reinterpret_cast<const char*>(agent->data()), static_cast<std::streamsize>(agent->size()));

    auto announced = device_.notification(kNewServiceAvailableNotification);
    ASSERT_TRUE(platform::diskimages::mountImage(mount));
    EXPECT_TRUE(announced.get());
}

}  // namespace
}  // namespace brockeld
