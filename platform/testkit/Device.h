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

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/testing/TempDeviceRoot.h"
#include "common/plist/PropertyList.h"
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
// The sample job: serves a named service ("serve <name>") or asks one as a client; its requests
// are {"op": name} ("whoami", "hold", "release", "crash", "quit", "guarded").
inline constexpr std::string_view kSampleJob = "/usr/libexec/wrist-sample-job";

// Where test-only builds of programs lie (Device::runTestBuild).
inline constexpr std::string_view kTestBuildsFolder = "/usr/local/libexec/testing";

// The launcher's program, as the build made it.
std::string launcherProgram();
// Asks a service of the sample job `op`.
common::Result<ipc::Message> askSampleJob(const ipc::Connection& connection, const std::string& op);
// The same on a fresh connection, closed afterwards.
common::Result<ipc::Message> askSampleJobOnce(const std::string& service, const std::string& op);
// Writes a property list at a host path (mode 0644), as a person would drop a file in.
common::Result<void> writePlistFile(const std::filesystem::path& host, const common::Value& value,
                                    common::plist::Format format = common::plist::Format::Xml);
// {name: true} for each name: a job's MachServices.
common::Dictionary serviceNames(std::initializer_list<const char*> names);

struct DeviceOptions {
    std::vector<std::string> components{};  // install components, e.g. a deliverable's target name
    bool alerts = false;                  // wrist-alertd
    bool companion = false;               // wrist-companiond, the paired-device broker
    std::vector<std::string> launcherOptions{};
    bool simulator = true;  // wrist-deviced as a job
    bool jobLogs = true;    // each job's output in a file of its own, else in the launcher's log
    // Components are installed once per build into an image beside it and hard-linked into the
    // root, so a test costs no copy of their programs. Only for tests that never change an
    // installed file in place (that would change the image every other test links).
    bool linkComponents = false;
    // The whole build as `./run` boots it: everything a plain `cmake --install` lays out (one
    // image per build, hard-linked into the root), booted through wrist-boot. `components`,
    // `alerts`, `companion` and `simulator` are then moot: everything is installed. The host
    // link's TCP port is moved to a free one (hostLinkPort()), so that devices side by side and
    // a running ./run never meet. Binaries using it are made with `wrist_add_tests(... WHOLE_DEVICE)`.
    bool wholeInstall = false;
};

struct ClientOptions {
    std::string executable = "/usr/local/bin/wrist-test-client";  // device path the client runs from
    common::Dictionary entitlements;                              // granted through the root's manifest
    std::string user;                                             // the job's user; empty: root
};

class Device {
public:
    explicit Device(DeviceOptions options = {});
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Installs the components and starts the launcher; ready once its control tool answers.
    common::Result<void> boot();
    // Installs what boot() would, without starting the launcher, so a test can change installed
    // files first (boot() then only starts it).
    common::Result<void> prepare();
    // Starts the launcher as `command` (a program and its arguments; the boot program that
    // hands them on, for instance), without installing anything; ready as boot() is.
    common::Result<void> startLauncher(const std::vector<std::string>& command);
    // `signal` to the launcher (SIGINT: Ctrl-C at ./run's terminal) and waits for it: its wait
    // status, -1 when it had to be killed.
    int stopLauncher(int signal = SIGTERM);
    // Ends the launcher (and so its jobs), then kills any process left in the root.
    void shutdown();

    const std::filesystem::path& root() const { return root_.path(); }
    std::filesystem::path host(std::string_view devicePath) const;
    pid_t launcherPid() const { return launcher_; }
    // The TCP port brockeld listens on (wholeInstall; 0 otherwise).
    int hostLinkPort() const { return hostLinkPort_; }
    std::filesystem::path launcherLog() const { return root() / "launcher.log"; }
    // A job's standard output and error (the launcher keeps one file per job label).
    std::filesystem::path jobLog(std::string_view label) const;
    // The folder of every job's log.
    std::filesystem::path jobLogFolder() const;

    // `cmake --install $WRIST_BUILD_DIR --prefix <root> --component <component>` (or into the
    // component's image, linked into the root, with linkComponents).
    common::Result<void> install(const std::string& component);
    // Copies a built program to its device path (mode 0755) unless one is there.
    common::Result<void> installProgram(const std::filesystem::path& built, std::string_view devicePath);
    // A test client: installProgram, then `entitlements` granted to its path (none: none).
    common::Result<void> installClient(const std::filesystem::path& built, std::string_view devicePath, common::Dictionary entitlements);
    // Copies a file to its device path as a fresh 0644 file (never, even briefly, executable).
    common::Result<void> installFile(const std::filesystem::path& from, std::string_view devicePath);
    // Points the job file at `jobFile` (a device path) at the test-only build of its program
    // (wrist_add_test_build: the component "<program>-testing", installed here, in
    // kTestBuildsFolder under the program's name) with `environment`, which names the test hooks
    // it takes (platform/testhooks/TestHooks.h). The job file is written anew; the launcher runs
    // the test build once it loads the job again (or first boots).
    common::Result<void> runTestBuild(std::string_view jobFile, common::Dictionary environment);
    // Writes "<folder>/<label>.plist"; the launcher reads job files when it starts.
    common::Result<std::filesystem::path> writeJob(const std::string& label, common::Dictionary keys,
                                                   std::string_view folder = kZideveDaemons,
                                                   common::plist::Format format = common::plist::Format::Xml);
    // A job running the sample job with `arguments` (its program is installed on first use).
    common::Result<std::filesystem::path> writeSampleJob(const std::string& label, std::vector<std::string> arguments,
                                                         common::Dictionary keys = {},
                                                         std::string_view folder = kZideveDaemons,
                                                         common::plist::Format format = common::plist::Format::Xml);
    common::Result<void> installSampleJob();

    ToolResult zidevectl(const std::vector<std::string>& arguments);
    // The pid the control tool lists for `label`: 0 when it does not run, -1 when not loaded.
    pid_t listedPid(const std::string& label);
    // How the control tool lists `label`'s last exit: its exit status ("0"), the signal that
    // ended it ("-9"), "-" before its first exit; none when the job is not loaded.
    std::optional<std::string> listedExitStatus(const std::string& label);
    ToolResult deviceTool(const std::vector<std::string>& arguments);
    // Runs the sample job as a client job of `service` (submitted to the launcher, which records
    // its entitlements as for any job); "allowed" or "refused" as the service answered its
    // guarded request.
    common::Result<std::string> askAsClient(const std::string& service, const ClientOptions& client = {});
    // An activated connection from this process (no entitlements of its own).
    static ipc::Connection connect(const std::string& service);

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
    common::Result<void> installWholeBuild();

    DeviceOptions options_;
    common::testing::TempDeviceRoot root_;
    pid_t launcher_ = 0;
    OrphanGuard launcherGuard_;
    std::shared_ptr<device::Device> simulator_;
    std::vector<notify::Registration> registrations_;
    int clients_ = 0;
    int hostLinkPort_ = 0;
    bool prepared_ = false;
};

}  // namespace platform::testkit
