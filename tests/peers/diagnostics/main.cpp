// The system diagnostics service's stand-in for tests: answers {"run": "vodiroreved"} by writing
// a small compressed report into its output folder and replying {"success": true, "path": ...}.
// The plist kScriptPath, when present, scripts the answer by "Mode": "report" (the default),
// "silent" (never replies), "failure" (success false), "nopath" (success without a path),
// "path" (replies the "Path" given) or "link" (puts a link to the "Path" given into its folder
// and replies with the link).
#include <unistd.h>

#include <fstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/FileTree.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ipc/Listener.h"
#include "platform/launch/Launch.h"

namespace {

const common::Log kLog{"com.tamsor.vodiroreved", "fake"};
constexpr const char* kService = "com.tamsor.vodiroreved.service.xpc";
constexpr const char* kOutputFolder = "/var/mobile/Library/Logs/CrashReporter/DiagnosticLogs/vodiroreved";
constexpr const char* kScriptPath = "/private/var/tmp/fake-vodiroreved.plist";

common::Value answer(const common::Value& request) {
    const common::Value script = common::plist::readFile(common::fs::hostPath(kScriptPath)).value_or(common::Value(common::Dictionary{}));
    const std::string mode = script.stringAt("Mode") ? *script.stringAt("Mode") : "report";
    const std::string given = script.stringAt("Path") ? *script.stringAt("Path") : "";
    kLog.info("asked to run %{public}s; answering as %{public}s", request.stringAt("run") ? *request.stringAt("run") : "", mode);
    if (mode == "failure") return common::Dictionary{{"success", false}};
    if (mode == "nopath") return common::Dictionary{{"success", true}};
    if (mode == "path") return common::Dictionary{{"success", true}, {"path", given}};
    (void)common::fs::makePath(kOutputFolder, 0755);
    if (mode == "link") {
        const std::string link = std::string(kOutputFolder) + "/linked_report.tar.gz";
        (void)common::fs::removeTree(link, {});
        (void)common::fs::makeSymbolicLink(given, link);
        return common::Dictionary{{"success", true}, {"path", link}};
    }
    const std::string report = std::string(kOutputFolder) + "/vodiroreved_" + std::to_string(::getpid()) + ".tar.gz";
    std::ofstream(common::fs::hostPath(report), std::ios::binary | std::ios::trunc) << "diagnostics report of the fake service\n";
    return common::Dictionary{{"success", true}, {"path", report}};
}

}  // namespace

int main() {
    platform::launch::checkIn();
    auto listener = platform::launch::takeListener(kService);
    if (!listener) {
        kLog.error("cannot take the listener of %{public}s: %@", kService, listener.error());
        return 1;
    }
    listener->setConnectionHandler(platform::Queue::main(), [](platform::ipc::Connection connection) {
        connection.setTargetQueue(platform::Queue::main());
        connection.setEventHandler([connection](common::Result<platform::ipc::Message> message) {
            if (!message) return;
            auto reply = message->createReply();
            if (!reply) return;
            const common::Value script = common::plist::readFile(common::fs::hostPath(kScriptPath)).value_or(common::Value(common::Dictionary{}));
            if (script.stringAt("Mode") && *script.stringAt("Mode") == "silent") {
                kLog.info("staying silent");
                return;
            }
            reply->body() = answer(message->body());
            std::move(*reply).send();
        });
        connection.activate();
    });
    listener->activate();
    platform::RunLoop::main().run();
    return 0;
}
