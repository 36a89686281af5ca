// wrist-setup-assistant-host: the maker-account framework's setup assistant as its delegate
// services meet it, in tests (JsonLineHost.h). Its arguments: the bundle's device path and the
// log's host path. It runs on virtual time, so the services' delays pass only when a request
// moves it; it loads the bundle, creates its principal class once (a
// platform::accounts::SetupAssistantDelegateService), says "ready <class>", then takes one
// JSON request a line and writes one JSON event a line. It exports its symbols so the bundle
// binds to its one runtime and dispatch.
//
// Requests, and the events they lead to:
//   {"op": "describe"}                   -> "describe" {"identifier", "requestParameters"}
//   {"op": "complete", "response": d}    hands the service its part of the answer; its handler's
//                                        call, whenever it comes -> "handled" {"success", "error"}
//   {"op": "failed"}                     -> "failedNoted" (the setup as a whole failed)
//   {"op": "advance", "seconds": x}      moves virtual time, running all it causes -> "advanced"

#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "common/plist/PropertyList.h"
#include "platform/accounts/SetupAssistantDelegate.h"
#include "platform/dispatch/VirtualTime.h"
#include "platform/testkit/BundleHostSupport.h"

namespace {

std::mutex outputLock;

void emit(const std::string& name, common::Dictionary fields = {}) {
    fields["event"] = name;
    auto json = common::plist::writeJson(common::Value(std::move(fields)));
    std::lock_guard guard(outputLock);
    std::cout << (json ? *json : "{}") << std::endl;
}

void handle(platform::accounts::SetupAssistantDelegateService& service, platform::VirtualTime& time, const common::Value& request) {
    const std::string op(request.stringAt("op") ? *request.stringAt("op") : "");
    if (op == "describe") {
        emit("describe", {{"identifier", service.delegateServiceIdentifier()}, {"requestParameters", service.accountSetupRequestParameters()}});
    } else if (op == "complete") {
        const common::Value* response = request.find("response");
        service.completeSetup(response && response->dictionary() ? *response->dictionary() : common::Dictionary{},
                              [](bool success, std::optional<common::Error> error) {
                                  emit("handled", {{"success", success}, {"error", error ? error->toValue() : common::Value()}});
                              });
        time.runUntilIdle();
    } else if (op == "failed") {
        service.setupOperationFailed();
        emit("failedNoted");
    } else if (op == "advance") {
        const double seconds = request.find("seconds") ? request.find("seconds")->asDouble().value_or(0) : 0;
        time.advance(std::chrono::duration_cast<platform::Duration>(std::chrono::duration<double>(seconds)));
        time.runUntilIdle();
        emit("advanced");
    } else {
        emit("refused", {{"op", op}});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return platform::testkit::refuseToHost("usage: wrist-setup-assistant-host <bundle device path> <log file>");
    if (!platform::testkit::prepareBundleHost(argv[2])) return 2;
    platform::VirtualTime time;
    std::string className;
    auto object = platform::testkit::loadPrincipalObject(argv[1], className);
    if (!object) return platform::testkit::refuseToHost(object.error().description());
    const auto service = std::dynamic_pointer_cast<platform::accounts::SetupAssistantDelegateService>(*object);
    if (!service) return platform::testkit::refuseToHost(className + " is no setup delegate service");
    platform::testkit::sayReady(className);
    for (std::string line; std::getline(std::cin, line);)
        if (auto request = common::plist::readJson(line)) handle(*service, time, *request);
    return 0;
}
