#include "platform/launch/LauncherModule.h"

#include <mutex>

#include "platform/launch/LauncherModuleRegistry.h"

namespace platform::launch {

const char* jobStateName(JobState state) {
    switch (state) {
    case JobState::Waiting: return "waiting";
    case JobState::Running: return "running";
    case JobState::Stopping: return "stopping";
    }
    return "?";
}

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, LauncherModuleFactory>> factories;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void registerLauncherModule(std::string name, LauncherModuleFactory factory) {
    std::lock_guard lock(registry().mutex);
    registry().factories.emplace_back(std::move(name), std::move(factory));
}

std::vector<std::pair<std::string, std::unique_ptr<LauncherModule>>> createRegisteredModules() {
    std::vector<std::pair<std::string, LauncherModuleFactory>> factories;
    {
        std::lock_guard lock(registry().mutex);
        factories = registry().factories;
    }
    std::vector<std::pair<std::string, std::unique_ptr<LauncherModule>>> modules;
    for (auto& [name, factory] : factories) modules.emplace_back(name, factory());
    return modules;
}

}  // namespace platform::launch
