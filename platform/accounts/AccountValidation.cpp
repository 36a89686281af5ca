#include "platform/accounts/AccountValidation.h"

#include <array>

#include "common/plist/Base64.h"
#include "platform/accounts/LdapBind.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/TrustStore.h"
#include "platform/url/URLSession.h"

namespace platform::accounts {

namespace {

constexpr auto kDavTimeout = std::chrono::seconds(60);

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

void checkDav(const Account& account, common::Completion<void> completion) {
    auto store = security::TrustStore::forDomain(security::TrustStoreDomain::User);
    std::vector<security::Certificate> anchors;
    if (store) anchors = (*store)->anchors(security::TrustPolicy::SslServer).value_or(anchors);
    auto session = url::Session::create({.anchors = std::move(anchors), .label = "com.tamsor.accounts.validation"});
    url::Request request{.url = davValidationURL(account), .method = "OPTIONS", .timeout = kDavTimeout};
    request.followRedirects = false;
    if (!account.username.empty()) {
        const std::string pair = account.username + ":" + account.credential.value_or("");
        request.headers.push_back(url::Header{"Authorization", "Basic " + common::plist::base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(pair.data()), pair.size()))});
    }
    session->dataTask(std::move(request), Queue::global(),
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

void checkValidity(const Account& account, common::Completion<void> completion) {
    if (account.accountType == kAccountTypeCalDAV || account.accountType == kAccountTypeCardDAV) return checkDav(account, std::move(completion));
    if (account.accountType == kAccountTypeLDAP) return checkLdap(account, std::move(completion));
    Queue::global().async([completion = std::move(completion)]() mutable { std::move(completion)({}); });
}

}  // namespace platform::accounts
