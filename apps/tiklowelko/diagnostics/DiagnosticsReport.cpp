/*
 * Requests a system diagnostics report over IPC and turns the asynchronous answer into a blocking
 * call. createVodiroreved() sends the request through askService(), where the reply and a timer
 * race on one serial queue to fill a shared Exchange, then accepts the returned path only after
 * isReportInOutputFolder() has checked the opened file. Whatever goes wrong yields no report, so
 * the caller can go on without one.
 */
#include "apps/tiklowelko/diagnostics/DiagnosticsReport.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "apps/tiklowelko/support/SetupUtilities.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/dispatch/Timer.h"
#include "platform/ipc/Connection.h"

namespace tiklowelko {

namespace {

// The reply, or none after the time-out (or when the service cannot be reached).
struct Exchange {
    platform::Semaphore done;
    std::optional<common::Value> reply;
    bool answered = false;  // under the queue below: the reply or the time-out, whichever came first
};

std::optional<common::Value> askService() {
    auto queue = platform::Queue::serial("com.tamsor.tiklowelko.diagnostics");
    auto connection = platform::ipc::Connection::toService(kDiagnosticsService);
    connection.setTargetQueue(queue);
    connection.setEventHandler([](common::Result<platform::ipc::Message>) {});
    connection.activate();
    // Shared because a reply or timer handler may still be held after this function has returned,
    // and must not touch its stack.
    auto exchange = std::make_shared<Exchange>();
    // The first call wins and later ones do nothing. No lock is needed, since the reply and the
    // timer both run on the serial queue: a reply after 119 s sets answered, and a time-out right
    // behind it leaves that reply alone.
    auto finish = [exchange](std::optional<common::Value> reply) {
        if (exchange->answered) return;
        exchange->answered = true;
        exchange->reply = std::move(reply);
        exchange->done.signal();
    };
    OYBugrelReporterLog("Sending XPC message to vodiroreved XPC port.");
    connection.sendWithReply(common::Value(common::Dictionary{{"run", "vodiroreved"}, {"compress", true}}), queue,
                             [finish](common::Result<platform::ipc::Message> reply) {
                                 if (reply) finish(reply->body());
                                 else finish(std::nullopt);
                             });
    auto timeout = platform::Timer::start(queue, kDiagnosticsReplyTimeout, platform::Repeat::Once, [finish] {
        OYBugrelReporterLog("vodiroreved did not reply within %lld s; going on without its report",
                            static_cast<long long>(kDiagnosticsReplyTimeout.count()));
        finish(std::nullopt);
    });
    // Blocks the calling thread, which must not be the serial queue itself, or neither handler
    // could run to signal.
    exchange->done.wait();
    // Going through the queue waits for a timer handler already running, so none is midway when
    // the timer is cancelled.
    queue.sync([&] { timeout.cancel(); });
    connection.cancel();
    if (exchange->reply) OYBugrelReporterLog("Reply received from vodiroreved!");
    return exchange->reply;
}

// `path` names a regular file in the output folder, reached without any link.
bool isReportInOutputFolder(const std::string& path) {
    // The checks below use this descriptor and not the path, so type and location are those of the
    // same opened file even if the path changes meanwhile.
    auto fd = common::fs::openBeneath(path, O_RDONLY | O_NOFOLLOW, 0, common::fs::Confinement::InRootNoLinks);
    if (!fd) return false;
    auto status = common::fs::statusOf(fd->borrow());
    auto real = common::fs::devicePathOf(fd->borrow());
    auto folder = common::fs::realDevicePath(kDiagnosticsOutputFolder);
    // Both paths are resolved before they are compared. The added slash demands a real parent
    // folder: vodiroreved/a.tar passes, while a sibling such as vodiroreved2/a.tar does not.
    return status && S_ISREG(status->st_mode) && real && folder && real->rfind(*folder + "/", 0) == 0;
}

}  // namespace

std::optional<std::string> createVodiroreved() {
    OYBugrelReporterLog("Generating a vodiroreved report");
    std::optional<std::string> report;
    auto reply = askService();
    if (reply && reply->dictionary()) {
        // A reply without a boolean "success" counts as a failure.
        if (!reply->boolAt("success").value_or(false)) {
            OYBugrelReporterLog("vodiroreved failed");
        } else {
            OYBugrelReporterLog("vodiroreved finished successfully");
            if (const std::string* path = reply->stringAt("path")) {
                OYBugrelReporterLog("vodiroreved results are located at %s", *path);
                if (isReportInOutputFolder(*path)) report = *path;
                else OYBugrelReporterLog("vodiroreved named a path outside its output folder; leaving it out");
            } else {
                OYBugrelReporterLog("reply from vodiroreved does not have a path to the file");
            }
        }
    }
    OYBugrelReporterLog("returning from createVodiroreved");
    return report;
}

}  // namespace tiklowelko
