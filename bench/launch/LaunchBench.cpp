// The cost of on-demand start: from a client's first connection to a job that does not run
// until its first reply, through the launcher, against a bare fork+exec of the same program
// handed a listening socket, then connected to and asked the same. Between iterations (not
// timed) the job quits and the launcher notices.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>

#include "common/plist/PropertyList.h"
#include "common/testing/TempDeviceRoot.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Listener.h"
#include "platform/ipc/ServiceDirectory.h"

extern char** environ;

namespace {

using namespace platform;
using common::Value;

constexpr const char* kService = "com.example.bench";
constexpr const char* kProgram = "/usr/libexec/wrist-launch-testjob";

pid_t spawn(std::vector<std::string> args, std::vector<std::string> extraEnvironment = {}, int inherited = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inherited >= 0) posix_spawn_file_actions_adddup2(&actions, inherited, 3);
    std::vector<std::string> environment(extraEnvironment);
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : environment) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

pid_t whoami(const std::string& service) {
    auto connection = ipc::Connection::toService(service);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    Value request{common::Dictionary{}};
    request.set("op", Value("whoami"));
    auto reply = connection.sendWithReplySync(std::move(request));
    connection.cancel();
    return reply ? static_cast<pid_t>(reply->body().int64At("pid").value_or(-1)) : -1;
}

void quit(const std::string& service) {
    auto connection = ipc::Connection::toService(service);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    Value request{common::Dictionary{}};
    request.set("op", Value("quit"));
    (void)connection.sendWithReplySync(std::move(request));
    connection.cancel();
}

void waitGone(pid_t pid) {
    while (::kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

class Device {
public:
    Device() {
        auto program = common::fs::hostPath(kProgram);
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(TESTJOB_PATH, program);
        ::chmod(program.c_str(), 0755);
        Value job{common::Dictionary{}};
        job.set("Label", Value(kService));
        job.set("ProgramArguments", Value(common::Array{Value(kProgram), Value("serve"), Value(kService)}));
        job.set("MachServices", Value(common::Dictionary{{kService, Value(true)}}));
        auto folder = common::fs::hostPath("/System/Library/ZideveDaemons");
        std::filesystem::create_directories(folder);
        auto bytes = *common::plist::writeXml(job);
        std::ofstream(folder / "bench.plist").write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        launcher_ = spawn({ZIDEVED_PATH, "--throttle-ms", "0"});
        auto control = ipc::serviceDirectory().parent_path() / "zideved.control";
        while (!std::filesystem::exists(control) || !std::filesystem::exists(*ipc::serviceSocketPath(kService)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~Device() {
        ::kill(launcher_, SIGTERM);
        ::waitpid(launcher_, nullptr, 0);
    }

private:
    common::testing::TempDeviceRoot root_;
    pid_t launcher_;
};

void BM_OnDemandStartToFirstReply(benchmark::State& state) {
    Device device;
    for (auto _ : state) {
        pid_t pid = whoami(kService);
        state.PauseTiming();
        if (pid <= 0) {
            state.SkipWithError("no reply");
            break;
        }
        quit(kService);
        waitGone(pid);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OnDemandStartToFirstReply)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareForkExecConnect(benchmark::State& state) {
    common::testing::TempDeviceRoot root;
    const std::string service = "com.example.bare";
    auto socket = ipc::bindServiceSocket(service);
    if (!socket) return state.SkipWithError("cannot bind");
    std::string program = TESTJOB_PATH;
    for (auto _ : state) {
        pid_t child = spawn({program, "serve", service}, {std::string(ipc::kListenFdsVariable) + "=" + service + "=3"},
                            socket->get());
        pid_t pid = whoami(service);
        state.PauseTiming();
        if (pid != child) {
            state.SkipWithError("no reply");
            break;
        }
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareForkExecConnect)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
