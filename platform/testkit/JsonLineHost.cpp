/*
 * Starts a bundle host as a child process and turns its output lines into a list of named events
 * that tests take from. The two public start functions share one path, which spawns the program
 * and waits for its greeting before handing out the object. Afterwards requests go out as JSON,
 * while next() and taken() pass incoming lines through keep() and remove what they return.
 */
#include "platform/testkit/JsonLineHost.h"

#include "common/fs/DeviceRoot.h"
#include "common/plist/PropertyList.h"
#include "platform/testkit/LineProcess.h"

namespace platform::testkit {

common::Result<std::unique_ptr<JsonLineHost>> JsonLineHost::startMediaSyncHost(std::string bundleDevicePath) {
    return start(WRIST_MEDIA_SYNC_HOST, std::move(bundleDevicePath), "media-sync-host.log");
}

common::Result<std::unique_ptr<JsonLineHost>> JsonLineHost::startSetupAssistantHost(std::string bundleDevicePath) {
    return start(WRIST_SETUP_ASSISTANT_HOST, std::move(bundleDevicePath), "setup-assistant-host.log");
}

common::Result<std::unique_ptr<JsonLineHost>> JsonLineHost::start(const char* program, std::string bundleDevicePath, std::string logName) {
    std::unique_ptr<JsonLineHost> host(new JsonLineHost());
    host->logPath_ = common::fs::hostPath("/" + logName);
    host->process_ = LineProcess::spawn({program, bundleDevicePath, host->logPath_.string()}, {});
    if (!host->process_) return common::fail(common::PlatformError::Invalid, std::string("cannot start ") + program);
    const auto line = host->process_->readLine();
    // The first line must be the greeting; a different line, or none, fails the start, and
    // dropping `host` then kills the child.
    if (!line || !line->starts_with("ready "))
        return common::fail(common::PlatformError::Invalid, std::string(program) + " did not load " + bundleDevicePath + ": " + line.value_or("no answer"));
    return host;
}

// Defined here because the header only forward-declares LineProcess, and unique_ptr needs the full
// type to delete it.
JsonLineHost::~JsonLineHost() = default;

void JsonLineHost::send(const common::Value& request) {
    if (auto json = common::plist::writeJson(request)) process_->send(*json);
}

// Drops lines that are not JSON or have no string under "event", so the searches below may
// dereference stringAt() unchecked.
void JsonLineHost::keep(const std::string& line) {
    if (auto event = common::plist::readJson(line); event && event->stringAt("event")) events_.push_back(std::move(*event));
}

// Kept events are searched before the time is checked, so one already held is returned even with a
// zero wait. With a and b kept, next("b") returns b and leaves a.
std::optional<common::Value> JsonLineHost::next(const std::string& name, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (*it->stringAt("event") == name) {
                common::Value found = std::move(*it);
                events_.erase(it);
                return found;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (auto line = process_->readLine(left)) keep(*line);
    }
}

std::vector<common::Value> JsonLineHost::taken(const std::string& name) {
    while (auto line = process_->readLine(std::chrono::milliseconds(0))) keep(*line);
    std::vector<common::Value> out;
    for (auto it = events_.begin(); it != events_.end();) {
        if (*it->stringAt("event") == name) {
            out.push_back(std::move(*it));
            it = events_.erase(it);
        } else {
            ++it;
        }
    }
    return out;
}

}  // namespace platform::testkit
