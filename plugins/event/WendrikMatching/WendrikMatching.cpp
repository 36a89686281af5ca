// WendrikMatching: path launch events. A job names paths; a change fires its event ("Path"),
// pulses its keep-alive ("RidarPaths"), or keeps the keep-alive equal to a condition on the
// paths ("QueueDirectories": a directory is not empty; "PathState": a path's existence).
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Occurrel/EventProvider.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Log.h"
#include "platform/fsevents/FileEventStream.h"
#include "platform/launch/Launch.h"

#define WENDRIK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const common::Log kLog{"com.tamsor.WendrikMatching", "default"};
constexpr auto kLatency = std::chrono::milliseconds(100);

enum class Kind { Fire = 1, Pulse = 2, QueueDirectories = 3, PathState = 4 };
constexpr std::pair<const char*, Kind> kKeys[] = {
    {"Path", Kind::Fire}, {"RidarPaths", Kind::Pulse}, {"QueueDirectories", Kind::QueueDirectories}, {"PathState", Kind::PathState}};

// A path directly inside one of these needs no watch of its whole ancestry.
constexpr const char* kKnownDirectories[] = {
    "/private/var/mobile/Library/", "/private/var/mobile/Library/Caches/", "/private/var/mobile/Library/ConfigurationProfiles/",
    "/private/var/mobile/Library/Logs/", "/private/var/mobile/Library/Preferences/",
    "/private/var/mobile/Library/UserConfigurationProfiles/", "/private/var/root/Library/", "/private/var/root/Library/Preferences/",
    "/private/var/Managed Preferences/mobile/", "/Library/Managed Preferences/mobile/", "/private/var/db/timezone/", "/private/etc/",
    "/private/var/db/", "/private/var/run/"};

struct Subscription {
    Kind kind = Kind::Fire;
    std::vector<std::string> paths;  // device paths
    std::vector<bool> wanted;        // PathState: the existence each path is compared with
    std::unique_ptr<platform::fsevents::FileEventStream> stream;
};

event_provider* gProvider = nullptr;
std::map<std::uint64_t, Subscription> gSubscriptions;  // touched only on the provider's queue

std::optional<std::string> expand(const std::string& path) {
    if (path.starts_with("~")) {
        static const std::optional<std::string> home = []() -> std::optional<std::string> {
            if (platform::launch::sessionName() != "Aqua") return std::nullopt;
            const char* value = std::getenv("HOME");
            if (!value) kLog.fault("No HOME in the Aqua session");
            // HOME is where this process finds the home folder; paths here are the device's.
            return value ? common::fs::devicePathOf(value) : std::nullopt;
        }();
        if (home && path.size() > 1 && path[1] == '/') return *home + "/" + path.substr(2);
    } else if (path.starts_with("/var/") || path.starts_with("/etc/")) {
        return "/private" + path;
    } else if (path.starts_with("/")) {
        return path;
    }
    kLog.log("Ignoring path: %{public}s", path);
    return std::nullopt;
}

bool inKnownDirectory(const std::string& path) {
    for (std::string_view known : kKnownDirectories)
        if (path.starts_with(known) && path.find('/', known.size()) == std::string::npos) return true;
    return false;
}

bool normalise(const common::Value& value, Subscription& s) {
    bool flagged = false;
    auto keep = [&](const std::string& raw, const char* format) {
        auto path = expand(raw);
        if (!path) return false;
        if (!flagged && !inKnownDirectory(*path)) {
            kLog.info(format, *path);
            flagged = true;
        }
        s.paths.push_back(*path);
        return true;
    };
    if (const std::string* one = value.string()) {
        keep(*one, "use_watchroot(%{public}s)");
    } else if (const common::Array* many = value.array()) {
        for (const common::Value& element : *many)
            if (const std::string* text = element.string()) keep(*text, "use_watchroot[%{public}s]");
    } else if (const common::Dictionary* states = value.dictionary()) {
        for (const auto& [key, state] : *states) {
            if (!state.isBool()) {
                kLog.log("Ignoring path: %{public}s", key);
                continue;
            }
            if (keep(key, "use_watchroot{%{public}s}")) s.wanted.push_back(*state.asBool());
        }
    }
    return !s.paths.empty();
}

bool exists(const std::string& devicePath) {
    struct stat info{};
    return ::stat(common::fs::hostPath(devicePath).c_str(), &info) == 0;
}

bool holdsEntries(const std::string& devicePath) {
    std::error_code error;
    std::filesystem::directory_iterator it(common::fs::hostPath(devicePath), error);
    return !error && it != std::filesystem::directory_iterator();
}

bool condition(const Subscription& s) {
    for (std::size_t i = 0; i < s.paths.size(); ++i) {
        if (s.kind == Kind::QueueDirectories ? holdsEntries(s.paths[i]) : exists(s.paths[i]) == s.wanted[i]) return true;
    }
    return false;
}

void setState(std::uint64_t token, bool state) {
    if (!xpc_event_provider_token_set_state(gProvider, token, state)) kLog.fault("Could not set the state of %llu", static_cast<unsigned long long>(token));
}

void changed(std::uint64_t token) {
    auto it = gSubscriptions.find(token);
    if (it == gSubscriptions.end()) return;
    switch (it->second.kind) {
    case Kind::Fire: xpc_event_provider_token_fire(gProvider, token, nullptr); break;
    case Kind::Pulse:
        setState(token, true);
        setState(token, false);
        break;
    case Kind::QueueDirectories:
    case Kind::PathState: setState(token, condition(it->second)); break;
    }
}

void add(std::uint64_t token, const common::Value& descriptor) {
    if (!descriptor.dictionary()) kLog.fault("The descriptor of %llu is not a dictionary", static_cast<unsigned long long>(token));
    Subscription s;
    const common::Value* value = nullptr;
    for (auto [key, kind] : kKeys) {
        if ((value = descriptor.find(key))) {
            s.kind = kind;
            break;
        }
    }
    if (!value || (s.kind == Kind::PathState) != (value->dictionary() != nullptr) || !normalise(*value, s)) return;
    if (s.kind == Kind::QueueDirectories || s.kind == Kind::PathState) setState(token, condition(s));
    std::vector<std::filesystem::path> watched;
    for (const std::string& path : s.paths) watched.push_back(common::fs::hostPath(path));
    auto stream = platform::fsevents::FileEventStream::create(std::move(watched), kLatency, *xpc_event_provider_get_queue(gProvider),
                                                              [token](std::vector<std::filesystem::path>) { changed(token); });
    if (stream) s.stream = std::move(*stream);
    else kLog.fault("Could not create a file-system event stream: %{public}@", stream.error());
    gSubscriptions[token] = std::move(s);
}

void callback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void*) {
    if (action == XPC_EVENT_PROVIDER_ACTION_ADD && descriptor) add(token, *descriptor);
    else if (action == XPC_EVENT_PROVIDER_ACTION_REMOVE) gSubscriptions.erase(token);
}

}  // namespace

WENDRIK_EXPORT void init_WendrikMatching(event_module*) {
    gProvider = xpc_event_provider_create("com.tamsor.WendrikMatching", callback, nullptr);
    if (!gProvider) kLog.fault("Could not create the provider");
}
