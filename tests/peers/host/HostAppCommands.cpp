#include "tests/peers/host/HostAppCommands.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <span>

#include "common/plist/PropertyList.h"
#include "platform/zipextract/testing/ZipBuilder.h"
#include "tests/peers/host/HostPairing.h"
#include "tests/peers/host/HostServices.h"

namespace peers::host {

namespace {

using common::Value;

constexpr std::size_t kStreamChunk = 1 << 16;

common::Error refusal(const std::string& error) { return common::Error(std::string(kDeviceErrorDomain), 1, error); }

// A service of the session's connection, in TLS when brockeld asks for it.
common::Result<HostLinkConnection> startSessionService(HostLinkConnection& link, const HostPairRecord& record, std::string_view name) {
    TRY_ASSIGN(auto started, startService(link, std::string(name)));
    std::optional<platform::security::TlsConfiguration> tls;
    if (started.tls) {
        tls.emplace();
        tls->identity = platform::security::TlsIdentity{record.hostCertificate, record.hostKey, {}};
        tls->peerAnchor = record.rootCertificate;
    }
    return connectToService("127.0.0.1", started, std::move(tls));
}

void printProgress(const Value& progress) {
    const std::string* status = progress.stringAt("Status");
    if (!status) return;
    const auto percent = progress.int64At("PercentComplete");
    std::fprintf(stderr, "%s%s\n", percent ? (std::to_string(*percent) + "% ").c_str() : "", status->c_str());
}

// Messages until the last one (a "Status" of `last`, or an "Error"); each other one goes to `each`.
common::Result<Value> receiveUntil(HostLinkConnection& service, std::string_view last, const std::function<void(const Value&)>& each) {
    for (;;) {
        TRY_ASSIGN(Value message, service.receiveMessage());
        if (const std::string* error = message.stringAt("Error")) {
            if (const std::string* description = message.stringAt("ErrorDescription")) std::fprintf(stderr, "%s\n", description->c_str());
            return common::fail(refusal(*error));
        }
        const std::string* status = message.stringAt("Status");
        if (status && *status == last) return message;
        each(message);
    }
}

common::Result<Value> installThroughConduit(HostLinkConnection& link, const HostPairRecord& record, const std::filesystem::path& bundle) {
    std::error_code ec;
    if (!std::filesystem::is_directory(bundle, ec)) return common::fail(common::PlatformError::Invalid, bundle.string() + " is not an app folder");
    const std::string name = std::filesystem::absolute(bundle).lexically_normal().filename().string();
    auto entries = platform::zipextract::testing::entriesOfFolder(bundle);
    for (auto& entry : entries) entry.path = "Payload/" + name + "/" + entry.path;
    const common::Bytes archive = platform::zipextract::testing::buildZip(entries);

    TRY_ASSIGN(auto conduit, startSessionService(link, record, kArchiveConduitService));
    TRY(conduit.sendMessage(Value(common::Dictionary{{"MediaSubdir", Value("PublicStaging/" + name)},
                                                     {"InstallTransferredDirectory", Value(true)},
                                                     {"UserInitiatedTransfer", Value(true)}})));
    for (std::size_t at = 0; at < archive.size(); at += kStreamChunk)
        TRY(conduit.sendBytes(std::span(archive).subspan(at, std::min(kStreamChunk, archive.size() - at))));
    return receiveUntil(conduit, "DataComplete", [](const Value& message) {
        if (const Value* progress = message.find("InstallProgressDict")) printProgress(*progress);
    });
}

// One installation-proxy command; its last message.
common::Result<Value> askInstallationProxy(HostLinkConnection& link, const HostPairRecord& record, Value command,
                                           const std::function<void(const Value&)>& each) {
    TRY_ASSIGN(auto proxy, startSessionService(link, record, kInstallationProxyService));
    TRY(proxy.sendMessage(command));
    return receiveUntil(proxy, "Complete", each);
}

common::Result<Value> runInSession(HostLinkConnection& link, const HostPairRecord& record, const std::vector<std::string>& arguments) {
    const std::string& command = arguments[0];
    if (command == "install") return installThroughConduit(link, record, arguments[1]);
    if (command == "uninstall")
        return askInstallationProxy(link, record, Value(common::Dictionary{{"Command", Value("Uninstall")}, {"ApplicationIdentifier", Value(arguments[1])}}),
                                    printProgress);
    if (command == "lookup") {
        const Value options(common::Dictionary{{"BundleIDs", Value(common::Array{Value(arguments[1])})}});
        TRY_ASSIGN(Value reply, askInstallationProxy(link, record, Value(common::Dictionary{{"Command", Value("Lookup")}, {"ClientOptions", options}}),
                                                     printProgress));
        const Value* found = reply.find("LookupResult");
        return found ? *found : Value(common::Dictionary{});
    }
    common::Dictionary options;
    if (arguments.size() > 1) options.insert_or_assign("ApplicationType", Value(arguments[1]));
    common::Array apps;
    TRY(askInstallationProxy(link, record, Value(common::Dictionary{{"Command", Value("Browse")}, {"ClientOptions", Value(std::move(options))}}),
                             [&](const Value& batch) {
                                 if (const common::Array* list = batch.arrayAt("CurrentList")) apps.insert(apps.end(), list->begin(), list->end());
                             }));
    return Value(std::move(apps));
}

}  // namespace

bool isAppCommand(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return false;
    const std::string& command = arguments[0];
    if (command == "browse") return arguments.size() <= 2;
    return (command == "install" || command == "lookup" || command == "uninstall") && arguments.size() == 2;
}

common::Result<int> runAppCommand(HostLinkConnection& link, const std::filesystem::path& recordFile, const std::vector<std::string>& arguments) {
    TRY_ASSIGN(auto record, HostPairRecord::load(recordFile));
    TRY_ASSIGN(auto sessionId, startSession(link, record));
    auto answer = runInSession(link, record, arguments);
    auto stopped = stopSession(link, sessionId);
    TRY_ASSIGN(Value printed, std::move(answer));
    TRY(std::move(stopped));
    TRY_ASSIGN(auto xml, common::plist::writeXml(printed));
    std::fwrite(xml.data(), 1, xml.size(), stdout);
    return 0;
}

}  // namespace peers::host
