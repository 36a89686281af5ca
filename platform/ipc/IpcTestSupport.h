#pragma once
// Test support: a fresh device root per test, and a stand-in for the launch service that
// holds a service's listening socket and starts the peer program with it handed over, as the
// real launcher does, so a killed server can be started again behind the same name.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/fs/DeviceRoot.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ServiceDirectory.h"

extern char** environ;

namespace platform::ipc::testing {

class DeviceRootFixture : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ipc-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        common::fs::setDeviceRootForProcess(root_);
    }
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    // Starts the test peer with `args`. `inherited` (when valid) becomes its descriptor 10,
    // handed over as the listener of `service` when one is named.
    pid_t spawnPeer(const std::string& program, std::vector<std::string> args, int inherited = -1,
                    const std::string& service = "") {
        constexpr int kHandedOverFd = 10;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        if (inherited >= 0) posix_spawn_file_actions_adddup2(&actions, inherited, kHandedOverFd);
        if (!service.empty()) {
            env.push_back(std::string(kListenFdsVariable) + "=" + service + "=" + std::to_string(kHandedOverFd));
        }
        args.insert(args.begin(), program);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // Only a real child: TearDown's kill(-1) would signal every process.
        if (pid > 0) children_.push_back(pid);
        return pid;
    }

    int waitForExit(pid_t pid) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::erase(children_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void kill(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGKILL);
        waitForExit(pid);
    }

    std::filesystem::path root_;
    std::vector<pid_t> children_;
};

// A one-shot value filled on one thread and awaited on another; later values are ignored.
template <class T>
class Future {
public:
    void set(T value) {
        if (!set_.test_and_set()) promise_.set_value(std::move(value));
    }
    T take() { return future_.get(); }
    bool ready() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

private:
    std::atomic_flag set_;
    std::promise<T> promise_;
    std::future<T> future_ = promise_.get_future();
};

}  // namespace platform::ipc::testing
