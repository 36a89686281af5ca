// A client of the icon daemon, for tests: once it has read a line (the test's go) on its
// standard input, asks for each (bundle identifier, variant, time-out) of its command line in
// turn on one connection and prints one line per ask: "icon: <hex bytes>", "none" or
// "error: <error>". With "--concurrent" it asks for all of them at once and prints the lines
// as the answers come, each prefixed with its bundle identifier.
//
//   iconfetchd-client [--concurrent] com.example.app 5 2.5 [com.example.other 7 1 ...]

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemons/iconfetchd/YRGProtocol.h"
#include "platform/dispatch/Group.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ProxyConnection.h"

namespace {

std::string line(const common::Result<common::Value>& answer) {
    if (!answer) return "error: " + answer.error().description();
    const common::Bytes* data = answer->data();
    if (!data) return "none";
    std::string hex;
    char byte[3];
    for (std::uint8_t b : *data) {
        std::snprintf(byte, sizeof byte, "%02x", b);
        hex += byte;
    }
    return "icon: " + hex;
}

}  // namespace

int main(int argc, char** argv) {
    char go[16];
    if (!std::fgets(go, sizeof go, stdin)) return 2;
    int first = 1;
    const bool concurrent = argc > 1 && std::strcmp(argv[1], "--concurrent") == 0;
    if (concurrent) ++first;
    if ((argc - first) % 3 != 0) return 2;
    platform::ipc::ProxyConnection proxy(platform::ipc::Connection::toService(std::string(iconfetchd::kServiceName)));
    proxy.setRemoteInterface(iconfetchd::resourceGrabberInterface());
    proxy.activate();
    auto remote = proxy.remoteProxy();
    platform::Group answered;
    for (int i = first; i + 2 < argc; i += 3) {
        common::Array arguments{common::Value(std::string(argv[i])), common::Value::int32(std::atoi(argv[i + 1])),
                                common::Value(std::strtod(argv[i + 2], nullptr))};
        if (!concurrent) {
            std::printf("%s\n", line(remote.callSync(std::string(iconfetchd::kGetIconSelector), std::move(arguments))).c_str());
            std::fflush(stdout);
            continue;
        }
        answered.enter();
        const std::string bundleID = argv[i];
        remote.call(
            std::string(iconfetchd::kGetIconSelector), std::move(arguments),
            [&answered, bundleID](common::Value value) {
                std::printf("%s %s\n", bundleID.c_str(), line(common::Result<common::Value>(std::move(value))).c_str());
                std::fflush(stdout);
                answered.leave();
            },
            [&answered, bundleID](common::Error error) {
                std::printf("%s %s\n", bundleID.c_str(), line(common::fail(std::move(error))).c_str());
                std::fflush(stdout);
                answered.leave();
            });
    }
    answered.wait();
    proxy.invalidate();
    return 0;
}
