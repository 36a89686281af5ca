// zidevectl: the launcher's control tool.
//
//   zidevectl list | start <label> | stop <label> | kill <label> [signal]
//                   | load <job file> | unload <label> | <commands modules add>
//   zidevectl send <service> <dictionary as JSON or XML>   prints the reply
//
// Commands go to the launcher's control socket (root only); "send" speaks to the service
// itself, as any client would.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/ServiceDirectory.h"
#include "platform/launch/Launch.h"
#include "platform/launch/LaunchProtocol.h"

namespace {

using namespace platform;

// Sends one request and prints its answer, by one of two paths chosen by the first argument.
// "send" parses a dictionary, opens a connection to the named service and prints the reply as
// text. Any other word goes with its arguments to the launcher, whose output and status become the
// tool's own.
constexpr std::string_view kUsage =
    "usage: zidevectl list | start <label> | stop <label> | kill <label> [signal]\n"
    "                 | load <job file> | unload <label> | <a command of a launcher module>\n"
    "       zidevectl send <service> <dictionary as JSON or XML>\n"
    "       zidevectl help     every command the running launcher has, its modules' among them\n"
    "Commands go to the launcher's control socket (root only); \"send\" asks the service itself and\n"
    "prints its reply.\n";
namespace p = launch::protocol;
using common::Result;
using common::Value;

// A first character of "<" selects XML and anything else is read as JSON, so {"op":"whoami"} takes
// the JSON path. The text [1] may parse, but it is refused because a message must have a
// dictionary at its top.
Result<Value> parseDictionary(const std::string& text) {
    auto parsed = text.starts_with("<") ? common::plist::readXml(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
                                        : common::plist::readJson(text);
    if (!parsed) return parsed;
    if (!parsed->dictionary()) return common::fail(common::PlatformError::Invalid, "the message is not a dictionary");
    return parsed;
}

// Tries JSON first and falls back to XML for a reply that JSON cannot express. The last resort is
// a fixed line, so a reply that did arrive still prints something.
std::string describe(const Value& value) {
    if (auto json = common::plist::writeJson(value)) return *json + "\n";
    if (auto xml = common::plist::writeXml(value)) return std::string(xml->begin(), xml->end());
    return "(a reply that cannot be printed)\n";
}

// Returns 2 when the text is no usable message, before any connection is made, 1 when no reply
// comes, and 0 once the reply is printed.
int send(const std::string& service, const std::string& text) {
    auto message = parseDictionary(text);
    if (!message) {
        std::fprintf(stderr, "zidevectl: %s\n", message.error().description().c_str());
        return 2;
    }
    auto connection = ipc::Connection::toService(service);
    // The reply is returned by the synchronous send below, so events delivered here are dropped.
    connection.setEventHandler([](Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(std::move(*message));
    connection.cancel();
    if (!reply) {
        std::fprintf(stderr, "zidevectl: %s\n", reply.error().description().c_str());
        return 1;
    }
    std::fputs(describe(reply->body()).c_str(), stdout);
    return 0;
}

// A status of 1 with "cannot reach the launcher" means the command got no answer. Otherwise the
// launcher's status is passed through, and its output goes to stderr unless that status is 0,
// which keeps failures out of piped output.
int command(const std::string& name, const std::vector<std::string>& arguments) {
    auto reply = launch::runControlCommand(name, arguments);
    if (!reply) {
        std::fprintf(stderr, "zidevectl: cannot reach the launcher: %s\n", reply.error().description().c_str());
        return 1;
    }
    std::fputs(reply->output.c_str(), reply->status == 0 ? stdout : stderr);
    return reply->status;
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    if (argc < 2) return common::cli::usageError(kUsage);
    std::string name = argv[1];
    std::vector<std::string> arguments(argv + 2, argv + argc);
    // Handled before the launcher is asked, so "send" works without the control socket. The
    // dictionary must arrive as a single argument, which means quoting it in a shell.
    if (name == "send") {
        if (arguments.size() != 2) return common::cli::usageError(kUsage);
        return send(arguments[0], arguments[1]);
    }
    // The name is not checked here, since modules can add commands this tool does not know.
    const int status = command(name, arguments);
    // The launcher lists its commands after an unknown one; the tool's own usage follows.
    if (status == common::cli::kUsageError) common::cli::usageError(kUsage);
    return status;
}
