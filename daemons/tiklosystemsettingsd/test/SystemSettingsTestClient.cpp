// A local client of the system-settings XPC service for the end-to-end tests. It waits for the
// line "go" (its entitlements are recorded by then), connects and says "ready"; then each line
// is one call, answered by one line:
//   on | off     -> "answer <error domain or -> <error code or 0>", or "failed <description>"
//   quit         -> disconnects and says "closed"

#include <iostream>

#include "common/log/Logging.h"
#include "daemons/tiklosystemsettingsd/YSSConnectionHandler.h"
#include "daemons/tiklosystemsettingsd/YSSMessageTypes.h"

int main() {
    using namespace tiklosystemsettingsd;
    common::log::setProcessName("tiklosystemsettingsd_test_client");
    auto say = [](const std::string& line) { std::cout << line << std::endl; };
    for (std::string line; std::getline(std::cin, line) && line != "go";) {
    }
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService(std::string(kSystemSettingsService)));
    proxy.setRemoteInterface(braskServerProtocol());
    proxy.activate();
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit") {
            proxy.invalidate();
            say("closed");
            continue;
        }
        auto answer = proxy.remoteProxy().callSync(std::string(kEnableAirplaneModeSelector), {line == "on"});
        if (!answer) {
            say("failed " + answer.error().description());
            continue;
        }
        auto error = common::Error::fromValue(*answer);
        say("answer " + (error ? error->domain() + " " + std::to_string(error->code()) : std::string("- 0")));
    }
    return 0;
}
