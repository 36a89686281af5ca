// wrist-host: the host computer's side of the host link, for people and scripts.
//   wrist-host (--tcp <port> | --unix <path>) [--binary] [--plist <file>] [Key=Value ...]
//   wrist-host (--tcp <port> | --unix <path>) query-type | get-value DOMAIN KEY | set-value DOMAIN KEY VALUE
//   wrist-host (--tcp <port> | --unix <path>) pair RECORD [HOST_NAME]
//   wrist-host (--tcp <port> | --unix <path>) start-session RECORD [get-value ... | set-value ... | Key=Value ...]
//   wrist-host (--tcp <port> | --unix <path>) start-service NAME [Key=Value ...]
//   wrist-host --tcp <port> srp-pair [--save IDENTITY] [DOMAIN KEY]
//   wrist-host --tcp <port> srp-verify IDENTITY [DOMAIN KEY]
//   wrist-host (--tcp <port> | --unix <path>) apps RECORD install BUNDLE | browse [TYPE] | lookup ID | uninstall ID
// Sends one request dictionary (from the file, from a value request, else built from the
// Key=Value pairs, values as strings) over loopback TCP or the multiplexer's Unix socket and
// prints the reply as XML. In value requests a DOMAIN of "-" is the top level, a KEY of "-"
// the whole domain; a VALUE of true, false or an integer is sent as such, anything else as text.
// start-service starts the service and sends the Key=Value request to it (none: prints brockeld's
// reply). srp-pair runs the wireless PIN pairing (the PIN read from standard input), saving the
// host's long-term identity to IDENTITY (mode 0600); srp-verify comes back with that identity,
// without the PIN. Either then reads DOMAIN KEY through an encrypted one-shot message. apps
// installs an app folder, lists, looks up or uninstalls apps inside a session with RECORD
// (HostAppCommands.h).

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/core/CommandLine.h"
#include "common/plist/PropertyList.h"
#include "tests/peers/host/HostAppCommands.h"
#include "tests/peers/host/HostLinkConnection.h"
#include "tests/peers/host/HostPairingCommands.h"
#include "tests/peers/host/HostServiceCommands.h"

namespace {

constexpr std::string_view kUsage =
    "usage: wrist-host (--tcp <port> | --unix <path>) [--binary] [--plist <file>] [Key=Value ...]\n"
    "       wrist-host (--tcp <port> | --unix <path>) query-type | get-value DOMAIN KEY | set-value DOMAIN KEY VALUE\n"
    "       wrist-host (--tcp <port> | --unix <path>) start-service NAME [Key=Value ...]\n"
    "       wrist-host --tcp <port> srp-pair [--save IDENTITY] [DOMAIN KEY] | srp-verify IDENTITY [DOMAIN KEY]\n"
    "       wrist-host (--tcp <port> | --unix <path>) pair RECORD [HOST_NAME] | start-session RECORD [request]\n"
    "       wrist-host (--tcp <port> | --unix <path>) apps RECORD install BUNDLE | browse [TYPE] | lookup ID | uninstall ID\n";

int usage(const char*) { return common::cli::usageError(kUsage); }

common::Value typedValue(const std::string& text) {
    if (text == "true") return true;
    if (text == "false") return false;
    char* end = nullptr;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (!text.empty() && end && *end == '\0') return common::Value::int64(number);
    return text;
}

// The value request named by argv[i...], advancing i past its arguments; none when malformed.
std::optional<common::Value> valueRequest(int argc, char** argv, int& i) {
    const std::string command = argv[i];
    const int arguments = command == "query-type" ? 0 : command == "get-value" ? 2 : command == "set-value" ? 3 : -1;
    if (arguments < 0 || i + arguments >= argc) return std::nullopt;
    common::Value request(common::Dictionary{});
    request.set("ProtocolVersion", "2");
    if (arguments == 0) {
        request.set("Request", "QueryType");
        return request;
    }
    const std::string domain = argv[i + 1], key = argv[i + 2];
    request.set("Request", arguments == 2 ? "GetValue" : "SetValue");
    if (domain != "-") request.set("Domain", domain);
    if (key != "-") request.set("Key", key);
    if (arguments == 3) request.set("Value", typedValue(argv[i + 3]));
    i += arguments;
    return request;
}

common::Result<int> run(int argc, char** argv) {
    std::string unixPath, plistFile, service, pairRecord, sessionRecord, appsRecord;
    std::vector<std::string> appCommand;
    std::optional<std::string> hostName;
    std::optional<std::pair<std::string, std::string>> wirelessRead;
    std::optional<std::string> identityFile;
    bool srpPair = false, srpVerify = false;
    long port = -1;
    auto format = common::plist::Format::Xml;
    common::Value request(common::Dictionary{});
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        bool hasValue = i + 1 < argc;
        if (arg == "--tcp" && hasValue) port = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--unix" && hasValue) unixPath = argv[++i];
        else if (arg == "--plist" && hasValue) plistFile = argv[++i];
        else if (arg == "--binary") format = common::plist::Format::Binary;
        else if (arg == "pair" && hasValue) {
            pairRecord = argv[++i];
            if (i + 1 < argc && argv[i + 1][0] != '-') hostName = argv[++i];
        }
        else if (arg == "start-session" && hasValue) sessionRecord = argv[++i];
        else if (arg == "apps" && hasValue) {
            appsRecord = argv[++i];
            appCommand.assign(argv + i + 1, argv + argc);
            if (!peers::host::isAppCommand(appCommand)) return usage(argv[0]);
            break;
        }
        else if (arg == "start-service" && hasValue) service = argv[++i];
        else if (arg == "srp-pair" || (arg == "srp-verify" && hasValue)) {
            (arg == "srp-pair" ? srpPair : srpVerify) = true;
            if (srpVerify) identityFile = argv[++i];
            else if (i + 2 < argc && std::strcmp(argv[i + 1], "--save") == 0) {
                identityFile = argv[i + 2];
                i += 2;
            }
            if (i + 2 < argc && std::strchr(argv[i + 1], '=') == nullptr) {
                wirelessRead.emplace(argv[i + 1], argv[i + 2]);
                i += 2;
            }
        }
        else if (arg == "query-type" || arg == "get-value" || arg == "set-value") {
            auto made = valueRequest(argc, argv, i);
            if (!made) return usage(argv[0]);
            request = std::move(*made);
        }
        else if (auto equals = arg.find('='); equals != std::string::npos && equals > 0)
            request.set(arg.substr(0, equals), arg.substr(equals + 1));
        else return usage(argv[0]);
    }
    if ((port < 0) == unixPath.empty() || port > 65535) return usage(argv[0]);
    if (!plistFile.empty()) {
        TRY_ASSIGN(request, common::plist::readFile(plistFile));
    }
    TRY_ASSIGN(auto connection, unixPath.empty()
                                    ? peers::host::HostLinkConnection::connectTcp("127.0.0.1", static_cast<std::uint16_t>(port))
                                    : peers::host::HostLinkConnection::connectUnix(unixPath));
    if (srpPair) return peers::host::runWirelessPair(connection, identityFile, wirelessRead);
    if (srpVerify) return peers::host::runWirelessVerify(connection, *identityFile, wirelessRead);
    if (!service.empty()) return peers::host::runStartService(connection, service, request, format);
    if (!appsRecord.empty()) return peers::host::runAppCommand(connection, appsRecord, appCommand);
    std::optional<common::Value> asked;
    if (request.contains("Request")) asked = request;
    TRY_ASSIGN(auto reply, !pairRecord.empty()      ? peers::host::pairCommand(connection, pairRecord, hostName)
                           : !sessionRecord.empty() ? peers::host::sessionCommand(connection, sessionRecord, asked)
                                                    : connection.request(request, format));
    TRY_ASSIGN(auto xml, common::plist::writeXml(reply));
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (common::cli::wantsHelp(argc, argv)) return common::cli::printHelp(kUsage);
    auto status = run(argc, argv);
    if (!status) {
        std::fprintf(stderr, "wrist-host: %s\n", status.error().description().c_str());
        return 1;
    }
    return *status;
}
