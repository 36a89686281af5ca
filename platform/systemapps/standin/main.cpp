// A stand-in for an app the shell starts in place of the home screen. Each launch takes the next
// line of "<app folder>/script" (the last line repeats) and appends it to "launches.log":
//   exit N               exit with status N
//   signal N             end by signal N
//   wait-unlock          wait until the device is unlocked, then exit 0 (the unlock screen)
//   wait-notification X  wait for the system notification X, then exit 0 (the monitor app)
// Without a script it exits 0.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device/Device.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/notify/Notify.h"

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

int main(int, char** argv) {
    const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
    const std::vector<std::string> script = linesOf(folder / "script");
    const std::size_t launch = linesOf(folder / "launches.log").size();
    const std::string line = script.empty() ? "exit 0" : script[std::min(launch, script.size() - 1)];
    std::ofstream(folder / "launches.log", std::ios::app) << line << "\n";

    std::istringstream words(line);
    std::string action, argument;
    words >> action >> argument;
    if (action == "exit") return std::atoi(argument.c_str());
    if (action == "signal") {
        ::signal(std::atoi(argument.c_str()), SIG_DFL);
        ::raise(std::atoi(argument.c_str()));
        return 1;
    }
    if (action == "wait-unlock") {
        auto& device = platform::device::Device::shared();
        for (;;) {
            auto state = device.lockState();
            if (state && !state->locked && state->unlockedSinceBoot) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::fprintf(stderr, "unlocked, exiting...\n");
        return 0;
    }
    if (action == "wait-notification") {
        auto registration = platform::notify::registerHandler(argument, platform::Queue::main(), [] { std::exit(0); });
        if (!registration) return 2;
        std::ofstream(folder / "ready", std::ios::app) << launch << "\n";
        return platform::runMainLoop();
    }
    return 3;
}
