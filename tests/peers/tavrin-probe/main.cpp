// tavrin-probe: tavrind's test client. Each call goes on the probe's one connection, in turn;
// each reply is printed as one JSON line, in arrival order:
//   {"Reply": [values...]}  or  {"ProbeError": "<transport failure>"}
//
//   tavrin-probe [--private] call <selector> <JSON array of arguments> [<selector> <arguments>]...
//
// A string argument "@data:<host path>" is sent as that file's bytes, "@date:<seconds since
// 2001>" as that date.
// --private uses the daemon's private service name instead of the public one. The probe holds
// whatever entitlements the test granted the path it was installed at.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/profiles/TavrindProtocol.h"

namespace {

using common::Value;
namespace profiles = platform::profiles;

void print(common::Dictionary line) {
    auto text = common::plist::writeJson(Value(std::move(line)), {.dataAsBase64 = true, .datesAsIso8601 = true});
    std::printf("%s\n", text ? text->c_str() : "{\"ProbeError\": \"unprintable\"}");
    std::fflush(stdout);
}

// "@data:<host path>" stands for the file's bytes, "@date:<seconds>" for a date.
void loadData(common::Value& value) {
    if (const std::string* s = value.string(); s && s->starts_with("@data:")) {
        auto bytes = common::fs::readFile(s->substr(6));
        value = bytes ? Value(std::move(*bytes)) : Value();
    } else if (s && s->starts_with("@date:")) {
        value = Value(common::Date{std::strtod(s->c_str() + 6, nullptr)});
    } else if (common::Array* array = value.array()) {
        for (Value& member : *array) loadData(member);
    }
}

}  // namespace

int main(int argc, char** argv) {
    int at = 1;
    std::string_view service = profiles::kProfileServicePublicName;
    if (at < argc && std::string(argv[at]) == "--private") {
        service = profiles::kProfileServiceName;
        ++at;
    }
    if (at >= argc || std::string(argv[at]) != "call" || (argc - at - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: tavrin-probe [--private] call <selector> <JSON arguments>...\n");
        return 2;
    }
    platform::ipc::ProxyConnection connection(platform::ipc::Connection::toService(std::string(service)));
    connection.setRemoteInterface(profiles::xpcProtocolInterface());
    connection.setInterruptionHandler([] {});
    connection.activate();
    for (int i = at + 1; i + 1 < argc; i += 2) {
        auto arguments = common::plist::readJson(argv[i + 1]);
        if (!arguments || !arguments->array()) {
            std::fprintf(stderr, "not a JSON array: %s\n", argv[i + 1]);
            return 2;
        }
        loadData(*arguments);
        auto reply = connection.remoteProxy().callSync(argv[i], *arguments->array());
        if (!reply) print({{"ProbeError", Value(reply.error().description())}});
        else print({{"Reply", *reply}});
    }
    connection.invalidate();
    return 0;
}
