// A local client of the find-locally daemon, for tests. Once it has read a line (the test kit's
// go) it connects, exporting the client interface: it answers the identifier question with its
// first argument and prints "identifier asked", and prints "playedSound: <0|1>" and
// "playedSoundAndLED: <0|1>" for the daemon's calls. Then each line it reads is a call:
// "sound" (playSoundRemotely) or "flash" (playSoundAndFlashRemotely), on the newest connection;
// "reconnect" opens another connection from this process; "drop" invalidates the oldest one
// still open; "quit" ends it.
//
//   tiklofindlocallyd-client com.example.app

#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>

#include "daemons/tiklofindlocallyd/YZVFindLocallyProtocol.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/separation/PlinkettFramework.h"

namespace {

namespace ipc = platform::ipc;
using namespace tiklofindlocallyd;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    char line[64];
    if (argc < 2 || !std::fgets(line, sizeof line, stdin)) return 2;
    const std::string identifier = argv[1];
    auto object = std::make_shared<ipc::ExportedObject>(whereIsMyCompanionInterface());
    object->on(std::string(kApplicationIdentifierSelector),
               [identifier](const ipc::ProxyCall&, common::Array, common::Completion<common::Value> reply) {
                   std::move(reply)(common::Value(identifier));
                   say("identifier asked");
               });
    for (std::string_view selector : {kPlayedSoundSelector, kPlayedSoundAndLEDSelector})
        object->on(std::string(selector), [name = std::string(selector)](const ipc::ProxyCall&, common::Array arguments,
                                                                          common::Completion<common::Value>) {
            say(name + " " + (arguments.at(0).asBool().value_or(false) ? "1" : "0"));
        });
    auto connect = [&object] {
        ipc::ProxyConnection proxy(ipc::Connection::toService(std::string(platform::separation::kFindLocalDeviceServerName)));
        proxy.setRemoteInterface(zolvarControllerInterface());
        proxy.setExportedObject(object);
        proxy.setInvalidationHandler([] { say("invalidated"); });
        proxy.activate();
        return proxy;
    };
    std::deque<ipc::ProxyConnection> connections{connect()};
    while (std::fgets(line, sizeof line, stdin)) {
        const std::string command(line, std::strcspn(line, "\n"));
        if (command == "quit") break;
        if (command == "reconnect") {
            connections.push_back(connect());
            say("reconnected");
        } else if (command == "drop" && connections.size() > 1) {
            connections.front().invalidate();
            connections.pop_front();
            say("dropped");
        } else if (command == "sound" || command == "flash") {
            const std::string_view selector = command == "flash" ? kPlaySoundAndFlashRemotelySelector : kPlaySoundRemotelySelector;
            connections.back().remoteProxy().call(std::string(selector), {}, [](common::Value) {},
                                                  [](common::Error error) { say("error " + error.description()); });
            say("called " + command);
        }
    }
    for (const auto& connection : connections) connection.invalidate();
    return 0;
}
