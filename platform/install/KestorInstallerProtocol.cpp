#include "platform/install/KestorInstallerProtocol.h"

#include <vector>

namespace platform::install {

namespace {

using ipc::ArgumentKind;
using ipc::CallStyle;
using ipc::Presence;
using ipc::ProxyArgument;
using ipc::ProxyMethod;

ProxyMethod anyArguments(std::string_view selector, std::size_t count, CallStyle style = CallStyle::WithReply) {
    return ProxyMethod(std::string(selector), std::vector<ProxyArgument>(count, ProxyArgument(ArgumentKind::Any, Presence::Optional)),
                       style);
}

}  // namespace

const ipc::ProxyInterface& installerInterface() {
    static const ipc::ProxyInterface interface("KestorInstallerProtocol",
                                               {
                                                   anyArguments(kInstallURL, 2),
                                                   anyArguments(kUninstallIdentifiers, 2),
                                                   anyArguments(kLookupUninstalled, 1),
                                                   anyArguments(kClearUninstalledIdentifiers, 2),
                                                   anyArguments(kLookupSystemAppState, 1),
                                                   anyArguments(kUpdateSystemAppState, 2),
                                                   anyArguments(kFetchInstalledDeveloperApps, 1),
                                                   anyArguments(kFetchInstalledApps, 1),
                                                   anyArguments(kEnumerateInstalledApps, 1),
                                                   anyArguments(kFetchDiskUsage, 2),
                                                   anyArguments(kProcessRestoredContainer, 3),
                                                   anyArguments(kRegisterSafeHarbor, 4),
                                                   anyArguments(kRemoveSafeHarbor, 3),
                                                   anyArguments(kListSafeHarbors, 2),
                                                   anyArguments(kCheckCapabilities, 2),
                                                   anyArguments(kUpdateMelodraMetadata, 3),
                                                   anyArguments(kUpdatePlaceholderMetadata, 5),
                                                   anyArguments(kGetAppMetadata, 1),
                                                   anyArguments(kSnapshotWKApp, 3),
                                                   anyArguments(kDieForTesting, 0, CallStyle::OneWay),
                                               });
    return interface;
}

const ipc::ProxyInterface& installerDelegateInterface() {
    static const ipc::ProxyInterface interface("KestorInstallerDelegateProtocol",
                                               {
                                                   anyArguments(kReportProgress, 1, CallStyle::OneWay),
                                                   anyArguments(kEnumerateAppDictionary, 2, CallStyle::OneWay),
                                                   anyArguments(kDelegateMessageDeliveryComplete, 1, CallStyle::OneWay),
                                               });
    return interface;
}

common::Value encodeReply(const std::optional<common::Value>& result, const std::optional<common::Error>& error) {
    common::Dictionary reply;
    if (result) reply[std::string(kReplyResultKey)] = *result;
    if (error) reply[std::string(kReplyErrorKey)] = error->toValue();
    return common::Value(std::move(reply));
}

InstallerReply decodeReply(const common::Value& reply) {
    InstallerReply out;
    if (const common::Value* result = reply.find(kReplyResultKey)) out.result = *result;
    if (const common::Value* error = reply.find(kReplyErrorKey)) out.error = decodeOptionalError(*error);
    return out;
}

common::Value encodeOptionalError(const std::optional<common::Error>& error) { return error ? error->toValue() : common::Value(); }

std::optional<common::Error> decodeOptionalError(const common::Value& value) {
    if (value.isNull()) return std::nullopt;
    auto error = common::Error::fromValue(value);
    return error ? std::optional<common::Error>(*error) : std::nullopt;
}

}  // namespace platform::install
