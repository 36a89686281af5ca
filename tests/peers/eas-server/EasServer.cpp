#include "tests/peers/eas-server/EasServer.h"

#include <chrono>

#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/accounts/AccountValidation.h"

namespace peers::eas {

namespace {

// Longer than any test waits: the server answers only when it stops.
constexpr auto kSilence = std::chrono::hours(1);

std::string basicCredentials(const std::string& user, const std::string& password) {
    const std::string pair = user + ":" + password;
    return "Basic " + common::plist::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()));
}

peers::http::Reply plist(common::Dictionary answer) {
    return {.status = 200, .headers = {{"Content-Type", "application/xml"}}, .body = common::plist::writeXml(common::Value(std::move(answer))).value_or(common::Bytes{})};
}

}  // namespace

common::Result<std::unique_ptr<EasServer>> EasServer::start(EasServerOptions options) {
    TRY_ASSIGN(auto http, peers::http::TestServer::start({.tls = options.tls, .protocols = {"http/1.1"}}));
    std::unique_ptr<EasServer> server(new EasServer(std::move(options), std::move(http)));
    server->http_->route(std::string(platform::accounts::kExchangeSyncPath),
                         [raw = server.get()](const peers::http::RecordedRequest& request) { return raw->answer(request); });
    return server;
}

EasServer::EasServer(EasServerOptions options, std::unique_ptr<peers::http::TestServer> http) : http_(std::move(http)), options_(std::move(options)) {}

void EasServer::setPolicy(Policy policy, common::Dictionary features) {
    std::lock_guard lock(mutex_);
    options_.policy = policy;
    options_.features = std::move(features);
}

std::size_t EasServer::acceptedValidations() const {
    std::lock_guard lock(mutex_);
    return validations_;
}

std::size_t EasServer::provisions() const {
    std::lock_guard lock(mutex_);
    return provisions_;
}

peers::http::Reply EasServer::answer(const peers::http::RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    const bool provisioning = request.method == "POST" && request.target.ends_with("?Cmd=Provision");
    if (request.method != "OPTIONS" && !provisioning) return {.status = 405, .headers = {{"Allow", "OPTIONS, POST"}}};
    if ((provisioning && options_.silentProvision) || (!provisioning && options_.silentValidation))
        return {.status = 200, .delay = std::chrono::duration_cast<std::chrono::milliseconds>(kSilence)};
    if (request.header("Authorization") != basicCredentials(options_.username, options_.password))
        return {.status = 401, .headers = {{"WWW-Authenticate", "Basic realm=\"sync\""}}};
    if (!provisioning) {
        ++validations_;
        return {.status = 200, .headers = {{"Allow", "OPTIONS, POST"}}};
    }
    auto command = common::plist::read(request.body);
    if (!command || !command->stringAt("Command") || *command->stringAt("Command") != "Provision") return {.status = 400};
    ++provisions_;
    return provision();
}

peers::http::Reply EasServer::provision() {
    switch (options_.policy) {
    case Policy::None: return plist({{"Status", common::Value("NoPolicy")}});
    case Policy::Features: return plist({{"Status", common::Value("Policy")}, {"PolicyKey", common::Value("1307")}, {"Features", common::Value(options_.features)}});
    case Policy::RemoteWipe: return plist({{"Status", common::Value("RemoteWipe")}});
    case Policy::AccountOnlyWipe: return plist({{"Status", common::Value("AccountOnlyWipe")}});
    case Policy::Refuse: break;
    }
    return {.status = 500};
}

}  // namespace peers::eas
