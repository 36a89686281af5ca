#pragma once
// A booted device for tests: a temporary device root with the launcher running on it (the
// notification broker is one of its modules), the device simulator installed as a job, and the
// alert and paired-device daemons when asked. Tests meet services the way their users do:
//
//   testkit::DeviceOptions options;
//   options.components = {"mydaemon"};
//   testkit::Device device(std::move(options));
//   ASSERT_THAT(device.boot(), Succeeded());
//   auto unlocked = device.notification("com.tamsor.mobile.mosketd.first_unlock");
//   ASSERT_THAT(device.simulator().unlock(), Succeeded());
//   EXPECT_THAT(unlocked.get(), Succeeded());
//
// Telemetry is read back with platform/telemetry/TelemetryReader.h (the kit links it); it reads
// the root's store directly.
//
// Shutting down (or destroying) it ends the launcher, which ends its jobs, then kills whatever
// is left in the root, so no process outlives the test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/testing/TempDeviceRoot.h"
#include "common/value/Value.h"
#include "platform/alerts/Alert.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/Notify.h"
#include "platform/testkit/Future.h"
#include "platform/testkit/Processes.h"

namespace platform::device {
class Device;
}

namespace platform::testkit {

inline constexpr std::string_view kZideveDaemons = "/System/Library/ZideveDaemons";
// The sample job: serves a named service ("serve <name>") or asks one as a client.
inline constexpr std::string_view kSampleJob = "/usr/libexec/wrist-sample-job";

struct DeviceOptions {
    std::vector<std::string> components;  // install components, e.g. a deliverable's target name
    bool alerts = false;                  // wrist-alertd
    bool companion = false;               // wrist-companiond, the paired-device broker
    std::vector<std::string> launcherOptions;
};

struct ClientOptions {
    std::string executable = "/usr/local/bin/wrist-test-client";  // device path the client runs from
    common::Dictionary entitlements;                              // granted through the root's manifest
};

class Device {
public:
    explicit Device(DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Installs the components and starts the launcher; ready once its control tool answers.
    common::Result<void> boot();
    // Ends the launcher (and so its jobs), then kills any process left in the root.
    void shutdown();

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path host(std::string_view devicePath) const;
    pid_t launcherPid() const { return launcher_; }
    std::filesystem::path launcherLog() const { return root() / "launcher.log"; }
    // A job's standard output and error (the launcher keeps one file per job label).
    std::filesystem::path jobLog(std::string_view label) const;

    // `cmake --install $WRIST_BUILD_DIR --prefix <root> --component <component>`.
    common::Result<void> install(const std::string& component);
    // Writes "<folder>/<label>.plist"; the launcher reads job files when it starts.
    common::Result<void> writeJob(const std::string& label, common::Dictionary keys,
                                  std::string_view folder = kZideveDaemons);
    // A job running the sample job with `arguments` (its program is installed on first use).
    common::Result<void> writeSampleJob(const std::string& label, std::vector<std::string> arguments,
                                        common::Dictionary keys = {});

    ToolResult zidevectl(const std::vector<std::string>& arguments);
    ToolResult deviceTool(const std::vector<std::string>& arguments);
    // Runs the sample job as a client process of `service` with the given entitlements;
    // "allowed" or "refused" as the service answered its guarded request.
    common::Result<std::string> askAsClient(const std::string& service, const ClientOptions& client = {});
    // An activated connection from this process (no entitlements of its own).
    ipc::Connection connect(const std::string& service);

    // The simulator, reached through its service.
    device::Device& simulator();
    // Fulfilled by the next post of `name` after this call.
    Future<void> notification(std::string_view name);

    // Waits until `text` appears in the file at `path` (a process's log file, a job log).
    bool waitForLogLine(const std::filesystem::path& path, std::string_view text,
                        std::chrono::milliseconds timeout = kDefaultWait);
    // Waits for an alert and presses `button` on the oldest.
    common::Result<void> answerAlert(alerts::AlertButton button, std::chrono::milliseconds timeout = kDefaultWait);

    // Processes still running in the root (the test process excluded).
    std::vector<pid_t> strayProcesses() const { return processesInRoot(root()); }

private:
    common::Result<void> installProgram(const std::filesystem::path& built, std::string_view devicePath);

    DeviceOptions options_;
    common::testing::TempDeviceRoot root_;
    pid_t launcher_ = 0;
    std::shared_ptr<device::Device> simulator_;
    std::vector<notify::Registration> registrations_;
};

}  // namespace platform::testkit
