// LaunchHookHelper: turns a job's keep-alive on once what it needs exists (an executable
// file, a user, a group), watching the executable's path so a later install starts the job.
#include <sys/stat.h>

#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Occurrel/EventProvider.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/log/Log.h"
#include "platform/fsevents/FileEventStream.h"

#define HOOK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const common::Log kLog{"com.tamsor.LaunchHookHelper", "default"};
constexpr auto kLatency = std::chrono::milliseconds(50);

struct Subscription {
    std::optional<std::string> executable;  // device path
    std::optional<std::uint64_t> uid;
    std::optional<std::string> userName, groupName;
    std::unique_ptr<platform::fsevents::FileEventStream> stream;
};

event_provider* gProvider = nullptr;
std::map<std::uint64_t, Subscription> gSubscriptions;  // touched only on the provider's queue

bool executableExists(const std::string& devicePath) {
    struct stat info{};
    return ::stat(common::fs::hostPath(devicePath).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

// Users and groups are the device's own, from its root, never the machine's.
bool userExists(std::optional<std::uint64_t> uid, const std::optional<std::string>& name) {
    if (uid && (*uid > std::numeric_limits<uid_t>::max() || !common::fs::userWithId(static_cast<uid_t>(*uid))))
        return false;
    return !name || common::fs::userNamed(*name).has_value();
}

bool groupExists(const std::string& name) { return common::fs::groupNamed(name).has_value(); }

void evaluate(std::uint64_t token, const Subscription& s) {
    if (s.executable && !executableExists(*s.executable)) return;
    if (!userExists(s.uid, s.userName)) return;
    if (s.groupName && !groupExists(*s.groupName)) return;
    xpc_event_provider_token_set_state(gProvider, token, true);
}

void add(std::uint64_t token, const common::Value& descriptor) {
    Subscription s;
    if (const std::string* path = descriptor.stringAt("Executable"); path && path->starts_with("/")) s.executable = *path;
    if (auto uid = descriptor.uint64At("UID")) s.uid = uid;
    if (const std::string* user = descriptor.stringAt("UserName")) s.userName = *user;
    if (const std::string* group = descriptor.stringAt("GroupName")) s.groupName = *group;
    // Watch first, so an install between the check and the watch is not missed.
    if (s.executable) {
        auto stream = platform::fsevents::FileEventStream::create(
            {common::fs::hostPath(*s.executable)}, kLatency, *xpc_event_provider_get_queue(gProvider),
            [token](std::vector<std::filesystem::path>) {
                if (auto it = gSubscriptions.find(token); it != gSubscriptions.end()) evaluate(token, it->second);
            });
        if (stream) s.stream = std::move(*stream);
        else kLog.fault("Could not watch %{public}s: %{public}@", *s.executable, stream.error());
    }
    auto& stored = gSubscriptions[token] = std::move(s);
    evaluate(token, stored);
}

void callback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    if (action == XPC_EVENT_PROVIDER_ACTION_ADD && descriptor) add(token, *descriptor);
    else if (action == XPC_EVENT_PROVIDER_ACTION_REMOVE) gSubscriptions.erase(token);
}

}  // namespace

HOOK_EXPORT void init_LaunchHookHelper(event_module*) {
    gProvider = xpc_event_provider_create("com.tamsor.LaunchHookHelper", callback, nullptr);
}
