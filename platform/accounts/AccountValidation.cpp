#include "platform/accounts/AccountValidation.h"

#include <array>

#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"
#include "platform/accounts/LdapBind.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/TrustStore.h"
#include "platform/url/URLSession.h"

namespace platform::accounts {

namespace {

constexpr auto kServerTimeout = std::chrono::seconds(60);

common::Error validationError(std::int64_t code, std::string description) {
    return common::Error(std::string(kValidationErrorDomain), code, std::move(description));
}

bool isConnectionFailure(const common::Error& error) {
    if (error.domain() != url::kURLErrorDomain) return false;
    switch (static_cast<url::URLError>(error.code())) {
    case url::URLError::TimedOut:
    case url::URLError::CannotFindHost:
    case url::URLError::CannotConnectToHost:
    case url::URLError::NetworkConnectionLost:
    case url::URLError::NotConnectedToInternet:
        return true;
    default:
        return false;
    }
}

std::string text(const Account& account, std::string_view key) {
    const common::Value* value = account.accountProperty(key);
    return value && value->string() ? *value->string() : std::string();
}

std::shared_ptr<url::Session> serverSession() {
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    std::vector<security::Certificate> anchors;
    if (store) anchors = (*store)->anchors(security::TrustPolicy::SslServer).value_or(anchors);
    return url::Session::create({.anchors = std::move(anchors), .label = "com.tamsor.accounts.validation"});
}

// A request to the account's own server with its user name and password; never redirected, so
// the credential reaches no other host.
url::Request authorizedRequest(const Account& account, std::string url, std::string method) {
    url::Request request{.url = std::move(url), .method = std::move(method), .timeout = kServerTimeout};
    request.followRedirects = false;
    if (!account.username.empty()) {
        const std::string pair = account.username + ":" + account.credential.value_or("");
        request.headers.push_back(url::Header{"Authorization", "Basic " + common::plist::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()))});
    }
    return request;
}

void checkWithOptions(const Account& account, std::string url, common::Completion<void> completion) {
    auto session = serverSession();
    session->dataTask(authorizedRequest(account, std::move(url), "OPTIONS"), Queue::global(),
                      [session, completion = std::move(completion)](common::Result<url::Response> response) mutable {
                          if (!response) {
                              const auto code = isConnectionFailure(response.error()) ? kValidationErrorNoConnection : kValidationErrorUnknown;
                              return std::move(completion)(common::Unexpected(validationError(code, response.error().localizedDescription())));
                          }
                          const int status = response->statusCode;
                          if (status >= 200 && status < 300) return std::move(completion)({});
                          if (status == 401 || status == 403)
                              return std::move(completion)(common::Unexpected(validationError(kValidationErrorInvalidCredentials, "the server refused the user name or password")));
                          std::move(completion)(common::Unexpected(validationError(kValidationErrorUnknown, "the server answered " + std::to_string(status))));
                      });
}

constexpr std::int64_t kPolicyErrorNoConnection = 1;
constexpr std::int64_t kPolicyErrorRefused = 2;

common::Error policyError(std::int64_t code, std::string description) { return common::Error(std::string(kPolicyErrorDomain), code, std::move(description)); }

common::Result<PolicyOutcome> policyOutcome(const url::Response& response) {
    if (response.statusCode != 200) return common::Unexpected(policyError(kPolicyErrorRefused, "the server answered " + std::to_string(response.statusCode)));
    auto answer = common::plist::read(response.body);
    if (!answer || !answer->dictionary()) return common::Unexpected(policyError(kPolicyErrorRefused, "the server's answer is not a policy"));
    PolicyOutcome outcome;
    const std::string* status = answer->stringAt("Status");
    if (const std::string* key = answer->stringAt("PolicyKey")) outcome.policyKey = *key;
    if (status && *status == "NoPolicy") return outcome;
    if (status && *status == "RemoteWipe") outcome.kind = PolicyOutcome::Kind::RemoteWipe;
    else if (status && *status == "AccountOnlyWipe") outcome.kind = PolicyOutcome::Kind::AccountOnlyWipe;
    else if (const common::Value* features = answer->find("Features"); status && *status == "Policy" && features && features->dictionary()) {
        outcome.kind = PolicyOutcome::Kind::Features;
        outcome.features = *features->dictionary();
    } else {
        return common::Unexpected(policyError(kPolicyErrorRefused, "the server's answer is not a policy"));
    }
    return outcome;
}

}  // namespace

std::string davValidationURL(const Account& account) {
    const std::string principal = text(account, kPropertyPrincipalURL);
    if (principal.starts_with("http://") || principal.starts_with("https://")) return principal;
    const common::Value* ssl = account.accountProperty(kPropertyUseSSL);
    std::string url = (ssl && ssl->asBool() == true ? "https://" : "http://") + account.host;
    const common::Value* port = account.accountProperty(kPropertyPort);
    if (port && port->asInt64().value_or(0) > 0) url += ":" + std::to_string(*port->asInt64());
    return url + (principal.starts_with("/") ? principal : "/");
}

std::string exchangeServiceURL(const Account& account) {
    const common::Value* ssl = account.accountProperty(kPropertyUseSSL);
    return (ssl && ssl->asBool() == true ? "https://" : "http://") + account.host + std::string(kExchangeSyncPath);
}

void preflightExchangePolicy(const Account& account, const std::optional<std::string>& policyKey, common::Completion<PolicyOutcome> completion) {
    common::Dictionary provision{{"Command", common::Value("Provision")}};
    if (policyKey) provision["PolicyKey"] = common::Value(*policyKey);
    url::Request request = authorizedRequest(account, exchangeServiceURL(account) + "?Cmd=Provision", "POST");
    request.headers.push_back(url::Header{"Content-Type", "application/xml"});
    request.body = common::plist::writeXml(common::Value(std::move(provision))).value_or(common::Bytes{});
    auto session = serverSession();
    session->dataTask(std::move(request), Queue::global(), [session, completion = std::move(completion)](common::Result<url::Response> response) mutable {
        if (!response) {
            const auto code = isConnectionFailure(response.error()) ? kPolicyErrorNoConnection : kPolicyErrorRefused;
            return std::move(completion)(common::Unexpected(policyError(code, response.error().localizedDescription())));
        }
        std::move(completion)(policyOutcome(*response));
    });
}

std::int64_t overSimplifiedStatusForError(const common::Error& error) {
    return error.domain() == kPolicyErrorDomain && error.code() == kPolicyErrorNoConnection ? 1 : 0;
}

void checkValidity(const Account& account, common::Completion<void> completion) {
    if (account.accountType == kAccountTypeCalDAV || account.accountType == kAccountTypeCardDAV) return checkWithOptions(account, davValidationURL(account), std::move(completion));
    if (account.accountType == kAccountTypeExchange || account.accountType == kAccountTypeHotmail)
        return checkWithOptions(account, exchangeServiceURL(account), std::move(completion));
    if (account.accountType == kAccountTypeLDAP) return checkLdap(account, std::move(completion));
    Queue::global().async([completion = std::move(completion)]() mutable { std::move(completion)({}); });
}

}  // namespace platform::accounts
