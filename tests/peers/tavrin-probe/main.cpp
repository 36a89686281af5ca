// tavrin-probe: tavrind's test client. Each call goes on the probe's one connection, in turn;
// each reply is printed as one JSON line, in arrival order:
//   {"Reply": [values...]}  or  {"ProbeError": "<transport failure>"}
//
//   tavrin-probe [--private] [--ui <script>] call <selector> <JSON array of arguments> [<selector> <arguments>]...
//
// A string argument "@data:<host path>" is sent as that file's bytes, "@date:<seconds since
// 2001>" as that date.
// --private uses the daemon's private service name instead of the public one. The probe holds
// whatever entitlements the test granted the path it was installed at.
//
// --ui makes the probe an installation's user interface: it exports the client interface on its
// connection, prints each call the daemon makes on it as {"UICall": selector, "Arguments": [...]},
// and answers from the script, a JSON file mapping a selector to a list of replies (each the
// reply's values in order), taken in turn, the last one repeating. A selector the script does
// not name is answered with no error alone. A reply written {"HoldUntil": "<host path>",
// "Reply": [values...]} is held back until that file exists, so a test decides when the
// installation waiting on it goes on.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/profiles/TavrindProtocol.h"

namespace {

using common::Value;
namespace profiles = platform::profiles;

// Lines from the main thread and from the connection's queue never interleave.
void print(common::Dictionary line) {
    static const platform::Queue output = platform::Queue::serial("tavrin-probe output");
    output.sync([&line] {
        auto text = common::plist::writeJson(Value(std::move(line)), {.dataAsBase64 = true, .datesAsIso8601 = true});
        std::printf("%s\n", text ? text->c_str() : "{\"ProbeError\": \"unprintable\"}");
        std::fflush(stdout);
    });
}

// The test's go-ahead for a held reply: the file appears; a minute at most.
void waitForFile(const std::string& path) {
    for (int tries = 0; tries < 60000 && !std::filesystem::exists(path); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The user interface of --ui: its replies per selector, on the connection's queue only.
std::shared_ptr<platform::ipc::ExportedObject> scriptedInterface(common::Dictionary script) {
    const auto& interface = profiles::profileConnectionXPCProtocolInterface();
    auto object = std::make_shared<platform::ipc::ExportedObject>(interface);
    auto replies = std::make_shared<common::Dictionary>(std::move(script));
    auto taken = std::make_shared<std::map<std::string, std::size_t>>();
    for (const auto& method : interface.methods()) {
        const std::string selector = method.selector;
        object->on(selector, [selector, replies, taken](const platform::ipc::ProxyCall&, common::Array arguments, common::Completion<Value> reply) {
            print({{"UICall", Value(selector)}, {"Arguments", Value(std::move(arguments))}});
            const Value* list = replies->count(selector) ? &replies->at(selector) : nullptr;
            const common::Array* choices = list ? list->array() : nullptr;
            if (!choices || choices->empty()) {
                std::move(reply)(Value(common::Array{Value()}));
                return;
            }
            std::size_t& next = (*taken)[selector];
            const Value& chosen = (*choices)[std::min(next, choices->size() - 1)];
            ++next;
            if (const std::string* hold = chosen.stringAt("HoldUntil")) {
                waitForFile(*hold);
                const Value* held = chosen.find("Reply");
                std::move(reply)(held ? *held : Value(common::Array{Value()}));
                return;
            }
            std::move(reply)(chosen);
        });
    }
    return object;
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
    std::optional<common::Dictionary> script;
    if (at + 1 < argc && std::string(argv[at]) == "--ui") {
        auto bytes = common::fs::readFile(argv[at + 1]);
        common::Result<Value> parsed = bytes ? common::plist::readJson(std::string(bytes->begin(), bytes->end())) : common::Unexpected(bytes.error());
        if (!parsed || !parsed->dictionary()) {
            std::fprintf(stderr, "not a JSON dictionary: %s\n", argv[at + 1]);
            return 2;
        }
        script = *parsed->dictionary();
        at += 2;
    }
    if (at >= argc || std::string(argv[at]) != "call" || (argc - at - 1) % 2 != 0) {
        std::fprintf(stderr, "usage: tavrin-probe [--private] [--ui <script>] call <selector> <JSON arguments>...\n");
        return 2;
    }
    platform::ipc::ProxyConnection connection(platform::ipc::Connection::toService(std::string(service)));
    connection.setRemoteInterface(profiles::xpcProtocolInterface());
    connection.setInterruptionHandler([] {});
    if (script) connection.setExportedObject(scriptedInterface(std::move(*script)));
    connection.activate();
    for (int i = at + 1; i + 1 < argc; i += 2) {
        auto arguments = common::plist::readJson(argv[i + 1]);
        if (!arguments || !arguments->array()) {
            std::fprintf(stderr, "not a JSON array: %s\n", argv[i + 1]);
            return 2;
        }
        loadData(*arguments);
        auto reply = connection.remoteProxy().callSync(argv[i], *arguments->array());
        // The daemon's calls that came before the reply are printed before it.
        if (script) connection.connection().queue().sync([] {});
        if (!reply) print({{"ProbeError", Value(reply.error().description())}});
        else print({{"Reply", *reply}});
    }
    connection.invalidate();
    return 0;
}
