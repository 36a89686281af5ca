// A client of quarrishd's client service for the end-to-end tests. It waits for the line "go"
// (its entitlements are recorded by then), connects and says "ready"; then each line read is one
// call, answered by one line:
//   remove | install <bundle id> | compatible | icon <bundle id> <variant>
//   -> "answer <error code, 0 for none> <data as hex, or -> <error description, or ->"
//   -> "failed <description>" when the call itself failed.

#include <iostream>
#include <sstream>

#include "common/log/Logging.h"
#include "daemons/quarrishd/QFYBraskApplicationManagerProtocol.h"
#include "platform/ipc/ProxyConnection.h"

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

std::string hex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out.empty() ? "-" : out;
}

}  // namespace

int main() {
    using namespace quarrishd;
    common::log::setProcessName("quarrishd_test_client");
    for (std::string line; std::getline(std::cin, line) && line != "go";) {
    }
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService(kQFYApplicationManagerService));
    proxy.setRemoteInterface(QFYBraskApplicationManagerProtocol());
    proxy.activate();
    say("ready");
    for (std::string line; std::getline(std::cin, line);) {
        std::istringstream in(line);
        std::string command, bundleID;
        std::int64_t variant = 0;
        in >> command >> bundleID >> variant;
        std::string selector;
        common::Array arguments;
        if (command == "remove") selector = kQFYRemoveApplicationUserDataSelector;
        else if (command == "install") selector = kQFYInstallRidarAppSelector, arguments = {bundleID};
        else if (command == "compatible") selector = kQFYCompatibleAppsSelector;
        else if (command == "icon") selector = kQFYIconSelector, arguments = {bundleID, common::Value::int64(variant)};
        else {
            say("failed unknown command " + command);
            continue;
        }
        auto answer = proxy.remoteProxy().callSync(selector, std::move(arguments));
        if (!answer) {
            say("failed " + answer.error().description());
            continue;
        }
        const common::Value* data = answer->find(kQFYReplyDataKey);
        const common::Value* errorValue = answer->find(kQFYReplyErrorKey);
        auto error = errorValue ? common::Error::fromValue(*errorValue) : std::nullopt;
        say("answer " + std::to_string(error ? error->code() : 0) + " " + hex(data && data->data() ? *data->data() : common::Bytes{}) +
            " " + (error ? error->localizedDescription() : std::string("-")));
    }
    return 0;
}
