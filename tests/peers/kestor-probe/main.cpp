// kestor-probe: kestord's test client. Each call goes on the probe's one connection, in turn;
// what the daemon sends back is printed one JSON line each, in arrival order:
//   {"Progress": {...}}  {"Enumerated": {...}, "Error": ...}  {"DeliveryComplete": null|error}
//   {"Reply": {"Result": ..., "Error": ...}}  or  {"ProbeError": "<transport failure>"}
//
//   kestor-probe call <selector> <arguments> [<selector> <arguments>]...
//                                                          arguments: a JSON array, or
//                                                          "base64:" and a binary property
//                                                          list of one (for data values)
//   kestor-probe pipeline <selector> <arguments> [...]    every call sent before any reply is
//                                                          awaited; {"Reply": ..., "Call": n}
//   kestor-probe die                                       dieForTesting (no reply), then a
//                                                          capability check: {"AfterDie": ...}
//   kestor-probe registry-install <path> <JSON options>    through the app registry's calls:
//   kestor-probe registry-rebuild                          the registry rebuilt from kestord:
//                                                          {} or {"Error": error}
//   kestor-probe registry-uninstall <id> <JSON options>    {"Progress"} lines, then
//                                                          {"Registered": [ids]} or {} for an
//                                                          uninstall, or {"Error": error}
//   kestor-probe --as <uid> <command>...                   first switches to that user (and
//                                                          its group of the same number)
//
// Run as kestord's own user, the daemon can read the probe's executable, and so its name and
// entitlements: the process stand-in lets a process inspect only its own user's processes.
#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/appregistry/ApplicationWorkspace.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/install/KestorInstallerConnection.h"

namespace {

using common::Value;
namespace pi = platform::install;

void print(common::Dictionary line) {
    auto text = common::plist::writeJson(Value(std::move(line)), {.dataAsBase64 = true, .datesAsIso8601 = true});
    std::printf("%s\n", text ? text->c_str() : "{\"ProbeError\": \"unprintable\"}");
    std::fflush(stdout);
}

constexpr std::string_view kBinaryPrefix = "base64:";

Value errorValue(const std::optional<common::Error>& error) { return pi::encodeOptionalError(error); }

int registryCall(const std::string& command, int argc, char** argv) {
    if (argc != 4) return 2;
    auto options = common::plist::readJson(argv[3]);
    if (!options || !options->dictionary()) return 2;
    auto& workspace = platform::appregistry::ApplicationWorkspace::defaultWorkspace();
    const auto status = [](const common::Dictionary& p) { print({{"Progress", Value(p)}}); };
    if (command == "registry-uninstall") {
        auto removed = workspace.uninstallApplication(argv[2], *options->dictionary(), status);
        print(removed ? common::Dictionary{} : common::Dictionary{{"Error", errorValue(removed.error())}});
        return 0;
    }
    auto installed = workspace.installApplication(argv[2], *options->dictionary(), status);
    if (!installed) {
        print({{"Error", errorValue(installed.error())}});
        return 0;
    }
    common::Array identifiers;
    for (const auto& app : *installed) identifiers.emplace_back(app.bundleIdentifier);
    print({{"Registered", Value(std::move(identifiers))}});
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 3 && std::string(argv[1]) == "--as") {
        const auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        // A change of user makes the process undumpable, and so closed to that user's others.
        if (::setgroups(0, nullptr) != 0 || ::setgid(id) != 0 || ::setuid(id) != 0 || ::prctl(PR_SET_DUMPABLE, 1) != 0) return 3;
        argc -= 2;
        argv += 2;
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: kestor-probe call <selector> <arguments>... | die\n");
        return 2;
    }
    const std::string command = argv[1];
    if (command == "registry-install" || command == "registry-uninstall") return registryCall(command, argc, argv);
    if (command == "registry-rebuild") {
        auto rebuilt = platform::appregistry::ApplicationWorkspace::defaultWorkspace().rebuildFromInstalledApps();
        print(rebuilt ? common::Dictionary{} : common::Dictionary{{"Error", errorValue(rebuilt.error())}});
        return 0;
    }
    pi::KestorInstallerConnection installer({
        .progress = [](const Value& p) { print({{"Progress", p}}); },
        .enumerated = [](const Value& app, const std::optional<common::Error>& e) { print({{"Enumerated", app}, {"Error", errorValue(e)}}); },
        .deliveryComplete = [](const std::optional<common::Error>& e) { print({{"DeliveryComplete", errorValue(e)}}); },
    });
    if (command == "die") {
        installer.send(pi::kDieForTesting);
        // A call after it shows the daemon went away (or, refused, that it still answers). Sent
        // after the connection has seen the daemon end, it connects again and so starts it anew.
        auto after = installer.callSync(pi::kCheckCapabilities, {Value(common::Array{}), Value()});
        print({{"AfterDie", after ? Value("answered") : Value(after.error().description())}});
        return 0;
    }
    if ((command != "call" && command != "pipeline") || argc % 2 != 0) return 2;
    std::vector<common::Array> calls;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view text(argv[i + 1]);
        common::Result<Value> arguments = common::plist::readJson(text);
        if (text.starts_with(kBinaryPrefix)) {
            const auto bytes = common::plist::base64Decode(text.substr(kBinaryPrefix.size()));
            arguments = bytes ? common::plist::readBinary(*bytes) : common::fail(common::PlatformError::Malformed, "bad base64");
        }
        if (!arguments || !arguments->array()) {
            std::fprintf(stderr, "not an array: %s\n", argv[i + 1]);
            return 2;
        }
        calls.push_back(*arguments->array());
    }
    if (command == "pipeline") {
        platform::Semaphore replied(0);
        for (std::size_t n = 0; n < calls.size(); ++n) {
            installer.call(argv[2 + 2 * n], calls[n], [n, &replied](common::Result<pi::InstallerReply> reply) {
                if (reply) print({{"Reply", pi::encodeReply(reply->result, reply->error)}, {"Call", Value::int64(static_cast<std::int64_t>(n))}});
                else print({{"ProbeError", Value(reply.error().description())}, {"Call", Value::int64(static_cast<std::int64_t>(n))}});
                replied.signal();
            });
        }
        for (std::size_t n = 0; n < calls.size(); ++n) replied.wait();
        return 0;
    }
    for (std::size_t n = 0; n < calls.size(); ++n) {
        auto reply = installer.callSync(argv[2 + 2 * n], calls[n]);
        if (!reply) {
            print({{"ProbeError", Value(reply.error().description())}});
            continue;
        }
        print({{"Reply", pi::encodeReply(reply->result, reply->error)}});
    }
    return 0;
}
