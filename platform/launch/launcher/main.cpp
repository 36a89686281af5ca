// zideved: the device root's launcher, in the foreground until SIGINT or SIGTERM, which
// end every job before it exits.
//
//   zideved [--root DIR] [--agent-session NAME] [--idle-timeout-ms N]
//                 [--exit-timeout-ms N] [--throttle-ms N] [--job-logs]
#include <getopt.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/core/CommandLine.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Source.h"
#include "platform/launch/LauncherModuleRegistry.h"
#include "platform/launch/launcher/Launcher.h"

namespace {

// Turns the command line into launcher options, then runs the launcher on a serial queue of its
// own while the main thread stays in the main run loop. SIGINT and SIGTERM are handled on the main
// queue, which passes the shutdown on to the launcher's queue. Once the launcher reports that no
// job is left, the run loop stops and main returns.
const common::Log kLog{"com.tamsor.xpc.zideved", "main"};

constexpr std::string_view kUsage =
    "usage: zideved [--root DIR] [--agent-session NAME] [--idle-timeout-ms N] [--exit-timeout-ms N]"
    " [--throttle-ms N] [--job-logs]\n"
    "The device root's launch service, in the foreground until SIGINT or SIGTERM.\n";

}  // namespace

int main(int argc, char** argv) {
    using namespace platform;
    launch::LauncherOptions options;
    // The last column is the value the switch below tests, not a short option: the short option
    // string is empty, so "--root" works and "-r" ends in the usage error.
    static const option kOptions[] = {{"root", required_argument, nullptr, 'r'},
                                      {"agent-session", required_argument, nullptr, 'a'},
                                      {"idle-timeout-ms", required_argument, nullptr, 'i'},
                                      {"exit-timeout-ms", required_argument, nullptr, 'e'},
                                      {"throttle-ms", required_argument, nullptr, 't'},
                                      {"job-logs", no_argument, nullptr, 'l'},
                                      {nullptr, 0, nullptr, 0}};
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    int c;
    while ((c = getopt_long(argc, argv, "", kOptions, nullptr)) != -1) {
        switch (c) {
        case 'r': common::fs::setDeviceRootForProcess(optarg); break;
        case 'a': options.agentSession = optarg; break;
        // Replaces the default from LauncherOptions: "--idle-timeout-ms 2000" gives 2000 ms
        // instead of 10000.
        case 'i': options.idleTimeout = std::chrono::milliseconds(std::atoll(optarg)); break;
        case 'e': options.exitTimeout = std::chrono::milliseconds(std::atoll(optarg)); break;
        case 't': options.throttle = std::chrono::milliseconds(std::atoll(optarg)); break;
        case 'l': options.jobLogs = true; break;
        default: return common::cli::usageError(kUsage);
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    Queue mainQueue = Queue::main();
    Queue queue = Queue::serial("zideved");
    // Lives until exit: every block on its queue may use it.
    static launch::Launcher launcher(queue, options);

    // Needs no capture of the launcher because it is static. The run loop is stopped from the
    // completion callback, not here, so the process outlives its jobs' grace period.
    auto shutdown = [queue] {
        queue.async([] { launcher.shutdown([] { RunLoop::main().stop(); }); });
    };
    Source interrupt = Source::signal(SIGINT, mainQueue);
    Source terminate = Source::signal(SIGTERM, mainQueue);
    interrupt.setEventHandler(shutdown);
    terminate.setEventHandler(shutdown);
    interrupt.activate();
    terminate.activate();

    // Starts the launcher on its own queue, as its state requires, and waits for the result so
    // that a failure can become the exit status. The modules' ownership passes to the launcher.
    auto started = queue.syncValue([] {
        std::vector<std::unique_ptr<launch::LauncherModule>> modules;
        for (auto& [name, module] : launch::createRegisteredModules()) {
            kLog.info("Module %{public}s", name);
            modules.push_back(std::move(module));
        }
        return launcher.start(std::move(modules));
    });
    if (!started) {
        kLog.error("The launcher cannot start: %{public}@", started.error());
        return 1;
    }
    kLog.log("Serving device root %{public}s", common::fs::deviceRoot().string());
    // Blocks until the shutdown callback stops the loop, so the return below means an orderly end.
    RunLoop::main().run();
    return 0;
}
