/*
 * Keeps a process-wide list of titled handlers and turns their answers into files on request. The
 * first successful registration hooks a notification to a serial queue; each request then asks the
 * handlers, writes one file per title and announces the end. One mutex guards both the list and
 * the registration.
 */
#include "platform/statecapture/StateCapture.h"

#include <filesystem>
#include <mutex>
#include <utility>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/notify/Notify.h"

namespace platform::statecapture {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::pair<std::string, Handler>> handlers;
    notify::Registration listening;
};

Registry& registry() {
    static Registry* const shared = new Registry;  // lives as long as the process's handlers
    return *shared;
}

// A title names its file: anything that could leave the folder becomes '_'.
std::string fileName(std::string title) {
    // For example, "a/b" becomes "a_b.plist".
    for (char& c : title)
        if (c == '/' || c == '\0') c = '_';
    if (title.empty() || title == "." || title == "..") title = "_" + title;
    return title + ".plist";
}

void writeCapture() {
    const auto folder = common::fs::hostPath(kStateCaptureDirectory);
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // A dump that cannot be encoded is skipped, and the rest are still written. The notification
    // follows the loop, so listeners look only after the writes were tried.
    for (const auto& [title, dump] : captureState())
        if (auto bytes = common::plist::writeBinary(dump)) (void)common::fs::writeFileAtomically(folder / fileName(title), *bytes, 0600);
    (void)notify::post(kStateCapturedNotification);
}

}  // namespace

common::Result<void> addStateHandler(std::string title, Handler handler) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.handlers.emplace_back(std::move(title), std::move(handler));
    // Still empty after a failed registration, so the next added handler tries again.
    if (r.listening) return {};
    auto listening = notify::registerHandler(kCaptureStateNotification, Queue::serial("state capture"), [] { writeCapture(); });
    if (!listening) return common::fail(listening.error());
    r.listening = std::move(*listening);
    return {};
}

common::Dictionary captureState() {
    std::vector<std::pair<std::string, Handler>> handlers;
    {
        // The list is copied so that handlers run without the lock; one that adds another handler
        // would otherwise block on this mutex.
        std::lock_guard lock(registry().mutex);
        handlers = registry().handlers;
    }
    common::Dictionary dumps;
    for (const auto& [title, handler] : handlers) dumps[title] = handler();
    return dumps;
}

}  // namespace platform::statecapture
