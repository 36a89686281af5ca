// A client of the media remote daemon, for tests: once it has read a line (the test's go) on
// its standard input, reads one request a line and prints one answer a line.
//
//   command <code> <origin> [<destination bundle id>]  -> "codes: 0,1 error: 0" or "error: <error>"
//   cloud                                              -> "cloud: <hex>" or "cloud: none"
//   track <persistent id>                              -> "track: <availability>"
//   refresh | prewarm | discover                       -> "sent"

#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "daemons/tiklomediaremoted/YMRServiceInterface.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/mediaremote/MediaRemoteConstants.h"

namespace {

namespace mr = platform::mediaremote;

std::string commandLine(const common::Result<common::Value>& answer) {
    if (!answer) return "error: " + answer.error().description();
    std::string codes;
    if (const common::Array* list = answer->arrayAt(mr::kCommandResultCodesKey))
        for (std::size_t i = 0; i < list->size(); ++i) codes += (i ? "," : "") + std::to_string((*list)[i].asInt64().value_or(-1));
    return "codes: " + codes + " error: " + std::to_string(answer->int64At(mr::kCommandResultErrorKey).value_or(-1));
}

std::string hex(const common::Bytes& bytes) {
    std::string out;
    char byte[3];
    for (std::uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        out += byte;
    }
    return out;
}

}  // namespace

int main() {
    std::string line;
    if (!std::getline(std::cin, line)) return 2;
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService(std::string(mr::kServiceName)));
    proxy.setRemoteInterface(tiklomediaremoted::serviceInterface());
    proxy.activate();
    auto remote = proxy.remoteProxy();
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string verb;
        words >> verb;
        std::string answer;
        if (verb == "command") {
            long long code = 0, origin = 0;
            std::string destination;
            words >> code >> origin >> destination;
            common::Dictionary options;
            if (!destination.empty()) options[std::string(mr::kOptionDestinationAppDisplayID)] = destination;
            answer = commandLine(remote.callSync(tiklomediaremoted::kSendCommandSelector,
                                                 {common::Value::uint32(static_cast<std::uint32_t>(code)), common::Value(options),
                                                  common::Value::int32(static_cast<std::int32_t>(origin))}));
        } else if (verb == "cloud") {
            auto value = remote.callSync(tiklomediaremoted::kFetchCloudAvailabilitySelector, {});
            if (!value) answer = "error: " + value.error().description();
            else answer = std::string("cloud: ") + (value->data() ? hex(*value->data()) : "none");
        } else if (verb == "track") {
            long long pid = 0;
            words >> pid;
            auto value = remote.callSync(tiklomediaremoted::kFetchTrackAssetAvailabilitySelector, {common::Value(pid)});
            answer = value ? "track: " + std::to_string(value->asInt64().value_or(-1)) : "error: " + value.error().description();
        } else {
            const char* selector = verb == "refresh" ? tiklomediaremoted::kRefreshSelector
                                   : verb == "prewarm" ? tiklomediaremoted::kPrewarmSelector
                                                       : tiklomediaremoted::kDiscoverSelector;
            // One-way: the call is out once it is queued on the connection.
            remote.call(selector, {}, [](common::Value) {}, [](common::Error error) {
                std::printf("error: %s\n", error.description().c_str());
            });
            answer = "sent";
        }
        std::printf("%s\n", answer.c_str());
        std::fflush(stdout);
    }
    proxy.invalidate();
    return 0;
}
