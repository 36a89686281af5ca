#pragma once
// Test support: a temporary device root with the test job installed, job files written into
// its folders, a real launcher process on it, the control tool, and waits on conditions.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/launch/LaunchProtocol.h"

extern char** environ;

namespace platform::launch::testing {

inline constexpr const char* kTestJob = "/usr/libexec/wrist-launch-testjob";
inline constexpr const char* kDaemons = "/System/Library/ZideveDaemons";

// Polls `condition` until it holds or `timeout` passes.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

inline bool processAlive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

inline std::string readText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

struct ToolResult {
    int status = -1;
    std::string output;
};

// Starts `argv` with standard output and error into `output` (when given).
inline pid_t spawn(const std::vector<std::string>& args, const std::filesystem::path& output = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for a child; -1 when it did not end within `timeout`.
inline int waitForExit(pid_t pid, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    int status = -1;
    bool ended = waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, timeout);
    return ended ? status : -1;
}

class LauncherFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Jobs run as other users must reach their program.
        std::filesystem::permissions(root_.path(), std::filesystem::perms(0755));
        auto program = common::fs::hostPath(kTestJob);
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(TESTJOB_PATH, program);
        ::chmod(program.c_str(), 0755);
        std::filesystem::create_directories(common::fs::hostPath(kDaemons));
    }

    void TearDown() override {
        if (launcher_ > 0) stopLauncher();
        if (HasFailure()) std::cerr << "launcher log:\n" << readText(logPath());
    }

    std::filesystem::path host(std::string_view devicePath) const { return common::fs::hostPath(devicePath); }
    std::filesystem::path logPath() const { return root_.path() / "launcher.log"; }

    // A job file `<folder>/<label>.plist` running the test job with `arguments`.
    std::filesystem::path writeJob(const std::string& label, std::vector<std::string> arguments, common::Dictionary keys = {},
                                   const std::string& folder = kDaemons,
                                   common::plist::Format format = common::plist::Format::Xml) {
        keys["Label"] = common::Value(label);
        common::Array argv{common::Value(kTestJob)};
        for (std::string& a : arguments) argv.emplace_back(std::move(a));
        keys["ProgramArguments"] = common::Value(std::move(argv));
        auto bytes = common::plist::write(common::Value(std::move(keys)), format);
        EXPECT_TRUE(bytes);
        auto path = host(folder) / (label + ".plist");
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        ::chmod(path.c_str(), 0644);
        return path;
    }

    static common::Dictionary services(std::initializer_list<const char*> names) {
        common::Dictionary d;
        for (const char* n : names) d[n] = common::Value(true);
        return d;
    }

    // `via` is the launcher itself or the boot program, which hands the options on.
    void startLauncher(std::vector<std::string> options = {}, std::vector<std::string> via = {ZIDEVED_PATH}) {
        std::vector<std::string> args = via;
        for (const char* o : {"--idle-timeout-ms", "150", "--exit-timeout-ms", "300", "--throttle-ms", "20"}) args.push_back(o);
        args.insert(args.end(), options.begin(), options.end());
        launcher_ = spawn(args, logPath());
        ASSERT_GT(launcher_, 0);
        ASSERT_TRUE(waitUntil([&] { return tool({"list"}).status == 0; })) << readText(logPath());
    }

    // SIGTERM to the launcher; its exit status (-1 when it did not end).
    int stopLauncher() {
        ::kill(launcher_, SIGTERM);
        int status = waitForExit(launcher_);
        if (status == -1) {
            ::kill(launcher_, SIGKILL);
            ::waitpid(launcher_, nullptr, 0);
        }
        launcher_ = 0;
        return status;
    }

    ToolResult tool(const std::vector<std::string>& arguments) {
        std::vector<std::string> args{ZIDEVECTL_PATH};
        args.insert(args.end(), arguments.begin(), arguments.end());
        auto out = root_.path() / "tool.out";
        pid_t pid = spawn(args, out);
        int status = waitForExit(pid);
        return ToolResult{WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(out)};
    }

    // The pid the tool lists for `label`; 0 when it does not run, -1 when it is not loaded.
    pid_t listedPid(const std::string& label) {
        std::istringstream lines(tool({"list"}).output);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string pid, status, state, name;
            fields >> pid >> status >> state >> name;
            if (name == label) return pid == "-" ? 0 : std::stoi(pid);
        }
        return -1;
    }

    static common::Result<ipc::Message> ask(const ipc::Connection& connection, const std::string& op) {
        common::Value request{common::Dictionary{}};
        request.set("op", common::Value(op));
        return connection.sendWithReplySync(std::move(request));
    }

    static ipc::Connection connect(const std::string& service) {
        auto connection = ipc::Connection::toService(service);
        connection.setEventHandler([](common::Result<ipc::Message>) {});
        connection.activate();
        return connection;
    }

    // Asks a fresh connection once and closes it.
    static common::Result<ipc::Message> askOnce(const std::string& service, const std::string& op) {
        auto connection = connect(service);
        auto reply = ask(connection, op);
        connection.cancel();
        return reply;
    }

    common::testing::TempDeviceRoot root_;
    pid_t launcher_ = 0;
};

}  // namespace platform::launch::testing
