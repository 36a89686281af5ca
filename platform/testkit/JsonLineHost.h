#pragma once
// A test host of plug-in bundles that speaks JSON lines, as tests meet it: a process of its own
// that loads a bundle from the device root, creates its principal class once and drives it as
// the test's requests say, reporting what happens as events. Its log, every level, goes to
// logPath() ("<root>/<log name>"). Ending the object kills the process, so a failing test
// leaves none behind. Two hosts speak it:
//   - the media-sync host (wrist-media-sync-host, MediaSyncHostMain.cpp) of sync clients;
//   - the setup assistant (wrist-setup-assistant-host, SetupAssistantHostMain.cpp) of account-
//     setup delegate services, on virtual time that only its requests move.
// Requests and events are JSON dictionaries; each event names itself under "event", and events
// are taken in the order they happened.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::testkit {

class LineProcess;

class JsonLineHost {
public:
    static common::Result<std::unique_ptr<JsonLineHost>> startMediaSyncHost(std::string bundleDevicePath);
    static common::Result<std::unique_ptr<JsonLineHost>> startSetupAssistantHost(std::string bundleDevicePath);
    ~JsonLineHost();
    JsonLineHost(const JsonLineHost&) = delete;
    JsonLineHost& operator=(const JsonLineHost&) = delete;

    const std::filesystem::path& logPath() const { return logPath_; }
    void send(const common::Value& request);
    // The next event named `name`; the events of other names met on the way are kept.
    std::optional<common::Value> next(const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(20));
    // Every event of that name that has come so far, without waiting.
    std::vector<common::Value> taken(const std::string& name);

private:
    JsonLineHost() = default;
    static common::Result<std::unique_ptr<JsonLineHost>> start(const char* program, std::string bundleDevicePath, std::string logName);
    void keep(const std::string& line);

    std::unique_ptr<LineProcess> process_;
    std::filesystem::path logPath_;
    std::vector<common::Value> events_;
};

}  // namespace platform::testkit
