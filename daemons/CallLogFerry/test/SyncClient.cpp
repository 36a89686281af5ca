// A client of the helper's `SyncProtocol`, for tests: calls each selector given on the command
// line, in order, on one connection, and prints one line per call: "reply: <value>" or
// "error: <error>", once it has read a line (the test's go) on its standard input. A selector may be followed by "@<file>", a binary property list holding the
// call's argument array.
//
//   callsync-client appendTransactions: @/tmp/args.plist clearSyncToken:

#include <cstdio>
#include <string>
#include <vector>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/callhistory/CallHistoryConstants.h"
#include "platform/callhistory/SyncProtocol.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ProxyConnection.h"

int main(int argc, char** argv) {
    namespace ch = platform::callhistory;
    // The test's "go": its entitlements are recorded by then.
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService(std::string(ch::kSyncHelperServiceIdentifier)));
    proxy.setRemoteInterface(ch::syncProtocol());
    proxy.activate();
    auto remote = proxy.remoteProxy();
    for (int i = 1; i < argc; ++i) {
        std::string selector = argv[i];
        common::Array arguments;
        if (i + 1 < argc && argv[i + 1][0] == '@') {
            auto bytes = common::fs::readFile(argv[++i] + 1);
            auto parsed = bytes ? common::plist::read(*bytes) : common::Result<common::Value>(common::Unexpected(bytes.error()));
            if (!parsed || !parsed->array()) {
                std::printf("error: unreadable arguments\n");
                return 2;
            }
            arguments = *parsed->array();
        }
        const auto* method = ch::syncProtocol().method(selector);
        if (method && method->style == platform::ipc::CallStyle::OneWay) {
            remote.call(selector, std::move(arguments), [](common::Value) {}, [](common::Error error) {
                std::printf("error: %s\n", error.description().c_str());
            });
            std::printf("sent\n");
            continue;
        }
        auto answer = remote.callSync(selector, std::move(arguments));
        if (answer) std::printf("reply: %s\n", answer->description().c_str());
        else std::printf("error: %s\n", answer.error().description().c_str());
        std::fflush(stdout);
    }
    return 0;
}
