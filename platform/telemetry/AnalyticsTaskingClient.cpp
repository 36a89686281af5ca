#include "platform/telemetry/AnalyticsTaskingClient.h"

#include "common/fs/Users.h"
#include "platform/ipc/Connection.h"
#include "platform/ipc/Message.h"

namespace platform::telemetry {
namespace {

constexpr std::string_view kNoKey = "0000000000000000000000000000000000000000";

std::optional<common::Value> ask(common::Dictionary request) {
    auto connection = ipc::Connection::toService(std::string(kAnalyticsTaskingService), ipc::ServiceTrust::Privileged);
    connection.setEventHandler([](common::Result<ipc::Message>) {});
    connection.activate();
    auto reply = connection.sendWithReplySync(common::Value(std::move(request)));
    connection.cancel();
    if (!reply) return std::nullopt;
    return reply->body();
}

std::optional<std::string> key(std::string_view operation) {
    auto reply = ask({{std::string(kTaskingOperationKey), std::string(operation)}});
    const std::string* text = reply ? reply->stringAt("Key") : nullptr;
    if (!text || text->size() != kNoKey.size() || *text == kNoKey) return std::nullopt;
    return *text;
}

}  // namespace

AnalyticsTaskingAgentClient& AnalyticsTaskingAgentClient::sharedClient() {
    static AnalyticsTaskingAgentClient client;
    return client;
}

std::optional<std::string> AnalyticsTaskingAgentClient::crashreporterKey() const { return key(kTaskingCrashReporterKey); }
std::optional<std::string> AnalyticsTaskingAgentClient::tlmKey() const { return key(kTaskingTlmKey); }

bool AnalyticsTaskingAgentClient::setPreference(const std::string& preference, const std::string& user, const std::string& domain,
                                                const common::Value& value) const {
    auto account = common::fs::userNamed(user);
    if (!account) return false;
    auto reply = ask({{std::string(kTaskingOperationKey), std::string(kTaskingSetPreference)},
                      {"Domain", domain},
                      {"Preference", preference},
                      {"Value", value},
                      {"UID", common::Value::uint32(account->uid)}});
    return reply && reply->boolAt("Result").value_or(false);
}

bool AnalyticsTaskingAgentClient::deletePreference(const std::string& preference, const std::string& user, const std::string& domain) const {
    auto account = common::fs::userNamed(user);
    if (!account) return false;
    auto reply = ask({{std::string(kTaskingOperationKey), std::string(kTaskingDeletePreference)},
                      {"Domain", domain},
                      {"Preference", preference},
                      {"UID", common::Value::uint32(account->uid)}});
    return reply && reply->boolAt("Result").value_or(false);
}

}  // namespace platform::telemetry
