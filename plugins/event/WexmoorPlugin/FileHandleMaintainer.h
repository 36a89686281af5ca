#pragma once
// Keeps a daemon's file handles open while the daemon is not running, and gives them back in
// the event that starts it again. The handles arrive in the daemon's event descriptor:
//
//   {"FileHandles": [{"Handle": <descriptor>, "LaunchOwnerWhenReadable": bool,
//                     "Kind": "NetworkAgentRegistration" (absent: a plain handle)}, ...]}
//
// and createEvent() builds the same list (the same open files) for the daemon. Entries without
// a descriptor are skipped. Confined to the queue its owner gives it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/dispatch/Source.h"

namespace wexmoor {

inline constexpr std::string_view kFileHandlesKey = "FileHandles";
inline constexpr std::string_view kHandleKey = "Handle";
inline constexpr std::string_view kLaunchOwnerWhenReadableKey = "LaunchOwnerWhenReadable";
inline constexpr std::string_view kHandleKindKey = "Kind";
inline constexpr std::string_view kNetworkAgentRegistrationKind = "NetworkAgentRegistration";

class MaintainedFileHandle {
public:
    MaintainedFileHandle(common::Value descriptor, bool launchOwnerWhenReadable, bool isNetworkAgentRegistration);
    ~MaintainedFileHandle();
    MaintainedFileHandle(const MaintainedFileHandle&) = delete;
    MaintainedFileHandle& operator=(const MaintainedFileHandle&) = delete;

    bool launchOwnerWhenReadable() const { return launchOwnerWhenReadable_; }
    bool isNetworkAgentRegistration() const { return isNetworkAgentRegistration_; }
    common::BorrowedFd handle() const;
    // The handle's entry of the event.
    common::Value entry() const;
    std::string description() const;

    // Runs `handler` on `queue` whenever the handle is readable, until cleared or replaced.
    void setReadabilityHandler(platform::Queue queue, platform::Source::Handler handler);
    void clearReadabilityHandler();

private:
    common::Value descriptor_;  // owns the open file
    bool launchOwnerWhenReadable_;
    bool isNetworkAgentRegistration_;
    platform::Source readable_;
};

class FileHandleMaintainer {
public:
    explicit FileHandleMaintainer(platform::Queue queue) : queue_(std::move(queue)), checker_(queue_) {}

    const platform::Queue& queue() const { return queue_; }
    // Replaces the kept handles with those of `descriptor` (none when it lists none). A handle
    // stays at its address until the next reset destroys it (which cancels its handler).
    void resetFileHandlesFromEvent(const common::Value& descriptor);
    // {"FileHandles": [...]} with every kept handle.
    common::Value createEvent() const;
    void iterateFileHandles(const std::function<void(MaintainedFileHandle&)>& block);

private:
    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::vector<std::unique_ptr<MaintainedFileHandle>> handles_;
};

}  // namespace wexmoor
