#pragma once
// One HTTP exchange of the framework, waited for: the request goes to an https URL (http only on
// an internal build), HTTPS servers are trusted when they chain to a root the device's trust store
// trusts for servers. Redirects are followed (at most 10, never away from https); a permanent one
// (301, 308) is remembered, so that a caller may tell the user or record where the service moved.
// A status outside 200-299 is an error of its own, unless the caller takes every status. A
// transaction may present a client identity, and may be let through to one plain-http host
// (an exception for that transaction alone).

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/core/Error.h"
#include "common/value/Value.h"
#include "platform/security/TlsStream.h"

namespace platform::profiles {

inline constexpr std::string_view kProfileUserAgent = "ConfigurationProfileDaemon/1.0";
// The error detail naming where a permanent redirect moved the request.
inline constexpr std::string_view kErrorPermanentlyRedirectedURLStringKey = "TGErrorPermanentlyRedirectedURLString";

class HTTPTransaction {
public:
    HTTPTransaction(std::string url, std::string method);

    void setTimeout(std::chrono::seconds timeout) { timeout_ = timeout; }
    void setUserAgent(std::string userAgent) { userAgent_ = std::move(userAgent); }
    void setContentType(std::string contentType) { contentType_ = std::move(contentType); }
    void setData(common::Bytes data) { data_ = std::move(data); }
    void addHeader(std::string name, std::string value) { headers_.push_back({std::move(name), std::move(value)}); }
    void setClientIdentity(security::TlsIdentity identity) { clientIdentity_ = std::move(identity); }
    // Plain http to the URL's own host is allowed for this transaction (redirects elsewhere are not).
    void setAllowsInsecureHTTPToHost(bool allows) { allowsInsecureHTTPToHost_ = allows; }
    // Any status answers with its body; the caller reads statusCode() itself.
    void setAcceptsAnyStatus(bool accepts) { acceptsAnyStatus_ = accepts; }
    // Sends the request and waits for its answer or its failure.
    void performSynchronously();

    const common::Bytes& responseData() const { return responseData_; }
    int statusCode() const { return statusCode_; }
    const std::optional<std::string>& responseContentType() const { return responseContentType_; }
    const std::optional<std::string>& permanentlyRedirectedURL() const { return permanentlyRedirectedURL_; }
    const std::optional<common::Error>& error() const { return error_; }

private:
    std::string url_, method_, userAgent_, contentType_;
    std::chrono::seconds timeout_{60};
    common::Bytes data_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::optional<security::TlsIdentity> clientIdentity_;
    bool allowsInsecureHTTPToHost_ = false;
    bool acceptsAnyStatus_ = false;
    common::Bytes responseData_;
    int statusCode_ = 0;
    std::optional<std::string> responseContentType_;
    std::optional<std::string> permanentlyRedirectedURL_;
    std::optional<common::Error> error_;
};

}  // namespace platform::profiles
