// brockeld as a job of the real launch service: it tells the system the USB link is up before
// migration has finished, and hears the migrator's end across processes.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "daemons/brockeld/services/MigrationSignal.h"
#include "platform/migration/MigrationEnvironment.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Device.h"

namespace brockeld {
namespace {

std::uint16_t freeLoopbackPort() {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe);
    return ntohs(address.sin_port);
}

bool usbUpWithin(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto state = platform::notify::state(kUsbUpNotification); state && *state == 1) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(MigrationProcessTest, UsbUpComesBeforeMigrationAndTheMigratorsEndPostsCompletion) {
    platform::testkit::Device device;
    const auto program = device.host("/usr/libexec/brockeld");
    std::filesystem::create_directories(program.parent_path());
    std::filesystem::copy_file(BROCKELD_PATH, program);
    ::chmod(program.c_str(), 0755);
    std::ifstream in(BROCKELD_JOB_PATH);
    std::string job((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto port = std::to_string(freeLoopbackPort());
    for (std::size_t at; (at = job.find("62078")) != std::string::npos;) job.replace(at, 5, port);
    const auto jobs = device.host("/System/Library/LaunchDaemons");
    std::filesystem::create_directories(jobs);
    std::ofstream(jobs / "com.tamsor.mobile.brockeld.plist") << job;
    ASSERT_TRUE(device.boot());

    auto completion = device.notification(kDataMigrationCompleteNotification);
    ASSERT_TRUE(usbUpWithin(std::chrono::seconds(20)));
    EXPECT_FALSE(completion.ready());

    auto migration = platform::migration::MigrationEnvironment::open();
    ASSERT_TRUE(migration);
    const auto build = platform::migration::MigrationEnvironment::buildVersion();
    ASSERT_TRUE(build);
    ASSERT_TRUE(migration->setLastBuildVersion(*build));
    ASSERT_TRUE(platform::notify::post(kMigrationDidFinishNotification));
    EXPECT_TRUE(completion.get());
    EXPECT_EQ(platform::notify::state(kUsbUpNotification).value_or(0), 1u);
    device.shutdown();
}

}  // namespace
}  // namespace brockeld
