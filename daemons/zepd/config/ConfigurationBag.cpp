/*
 * Turns a fetched property list into a configuration dictionary once its signer has been vouched
 * for, and works out how long a cache header lets it live. ZEPVerifiedConfigurationBag runs its
 * checks in a fixed order: the shape of the outer list, the certificate chain against the anchors,
 * the signature over the bag, and only then the parsing of the bag itself. The caller passes the
 * anchors in, and ZEPConfigurationAnchors can read them from the device. A failed step ends the
 * call with an error, so no partly checked dictionary gets out.
 */
#include "daemons/zepd/config/ConfigurationBag.h"

#include <cctype>
#include <charconv>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/push/PushProtocol.h"
#include "platform/security/TrustEvaluation.h"

namespace zepd {

namespace {

const common::Log kConfigurationBagLog{"com.tamsor.zepd", "configuration"};

using platform::security::Certificate;

common::Unexpected failure(ZEPConfigurationErrorCode code, std::string description) {
    return common::Unexpected(ZEPConfigurationError(code, std::move(description)));
}

// Keeps the cause attached as the underlying error, so a caller sees both the step that failed and
// the reason.
common::Unexpected underlyingFailure(std::string description, const common::Error& cause) {
    common::Error error = ZEPConfigurationError(ZEPConfigurationErrorInvalid, std::move(description));
    error.setUnderlying(cause);
    return common::Unexpected(std::move(error));
}

// The leading integer of a text as a number reader takes it: white space, a sign, digits.
std::int64_t leadingInteger(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i < text.size() && text[i] == '+') ++i;
    std::int64_t value = 0;
    // from_chars accepts a minus sign but no plus, which is why a plus is skipped above. It leaves
    // value at 0 when no digits follow or the number overflows, and stops at the first other
    // character: " 60, x" gives 60.
    std::from_chars(text.data() + i, text.data() + text.size(), value);
    return value;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// The chain is trusted under one of the anchors for the host.
common::Result<void> evaluateTrust(const std::vector<Certificate>& chain, const std::string& host,
                                   const std::vector<Certificate>& anchors) {
    if (anchors.empty()) kConfigurationBagLog.error("No configuration roots in %{public}s", std::string(kZEPConfigurationAnchorsPath));
    platform::security::TrustOutcome last;
    // One trusted anchor is enough. When none is, the last anchor tried supplies both the logged
    // reason and the error code below.
    for (const Certificate& anchor : anchors) {
        platform::security::TrustEvaluation trust(chain, anchor);
        trust.setPolicy(platform::security::TrustPolicy::SslServer, host);
        last = trust.evaluate();
        if (last.trusted()) return {};
    }
    kConfigurationBagLog.error("Configuration bag certificates for %{public}s are not trusted: %{public}s", host, last.reason);
    if (last.result == platform::security::TrustResult::OtherError)
        return failure(ZEPConfigurationErrorSecurity, "failed to evaluate security object");
    return failure(ZEPConfigurationErrorInvalid, "trust result is not valid");
}

}  // namespace

common::Error ZEPConfigurationError(ZEPConfigurationErrorCode code, std::string description) {
    return common::Error(std::string(platform::push::kErrorDomain), code, std::move(description));
}

// A file that cannot be read and one that cannot be parsed both give an empty list, with which
// evaluateTrust can only fail.
std::vector<Certificate> ZEPConfigurationAnchors() {
    auto pem = common::fs::readFile(common::fs::hostPath(kZEPConfigurationAnchorsPath), 1 << 20);
    if (!pem) return {};
    auto anchors = Certificate::allFromPem(*pem);
    if (!anchors) {
        kConfigurationBagLog.error("Cannot read the configuration roots: %@", anchors.error());
        return {};
    }
    return std::move(*anchors);
}

common::Result<common::Dictionary> ZEPVerifiedConfigurationBag(std::span<const std::uint8_t> body,
                                                               const std::string& host,
                                                               const std::vector<Certificate>& anchors) {
    auto outer = common::plist::read(body);
    if (!outer) return underlyingFailure("failed to initialize configuration from data", outer.error());
    if (!outer->isDictionary())
        return underlyingFailure("failed to initialize configuration from data",
                                 common::Error(common::PlatformError::Malformed, "the answer is not a dictionary"));
    const common::Bytes* bag = outer->dataAt("bag");
    if (!bag) return failure(ZEPConfigurationErrorInvalid, "missing or invalid bag data for configuration bag");
    const common::Bytes* signature = outer->dataAt("signature");
    if (!signature) return failure(ZEPConfigurationErrorInvalid, "missing or invalid signature for configuration bag");
    const common::Array* certs = outer->arrayAt("certs");
    if (!certs) return failure(ZEPConfigurationErrorInvalid, "missing or invalid certs for configuration bag");
    if (host.empty()) return failure(ZEPConfigurationErrorSecurity, "failed to create ssl policy object for host");

    std::vector<Certificate> chain;
    for (const common::Value& entry : *certs) {
        auto certificate = entry.data() ? std::optional(Certificate::fromDer(*entry.data())) : std::nullopt;
        // The outer optional is empty when the entry is not data, and the inner result fails when
        // the DER cannot be read. One bad entry rejects the whole body.
        if (!certificate || !*certificate)
            return failure(ZEPConfigurationErrorSecurity, "failed to create trust object from certificates");
        chain.push_back(std::move(**certificate));
    }
    // An empty certs array passes through the loop above, and front() below needs at least one
    // certificate.
    if (chain.empty()) return failure(ZEPConfigurationErrorSecurity, "failed to create trust object from certificates");
    TRY(evaluateTrust(chain, host, anchors));

    // The signer's certificate must come first in certs: its key checks the signature, which
    // covers the raw bytes of bag and not a parsed form.
    auto key = chain.front().publicKey();
    if (!key || key->type() != platform::security::KeyType::Rsa ||
        !key->verify(platform::security::DigestAlgorithm::Sha1, *bag, *signature))
        return failure(ZEPConfigurationErrorInvalid, "failed to validate signature for configuration bag");

    auto configuration = common::plist::read(*bag);
    if (!configuration) return underlyingFailure("failed to parse configuration data", configuration.error());
    if (!configuration->isDictionary())
        return failure(ZEPConfigurationErrorInvalid, "base type of configuration is not a dictionary");
    return std::move(*configuration->dictionary());
}

std::int64_t ZEPConfigurationValidity(const std::optional<std::string>& cacheControl) {
    if (!cacheControl) return 0;
    // A bare "3600" returns here, while "max-age=60" has no leading digits, reads as 0 and goes on
    // to the loop.
    if (const std::int64_t leading = leadingInteger(*cacheControl); leading >= 1) return leading;
    constexpr std::string_view kMaxAge = "max-age=";
    std::int64_t validity = 0;
    std::string_view rest = *cacheControl;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view part = trimmed(rest.substr(0, comma));
        // Has to advance before the continue below, or a part other than max-age would be read
        // forever. Without a comma the part was all of the rest, so the loop ends.
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        if (!part.starts_with(kMaxAge)) continue;
        // A later positive age replaces an earlier one: "max-age=60, max-age=120" gives 120, but
        // "max-age=60, max-age=0" stays at 60.
        if (const std::int64_t age = leadingInteger(part.substr(kMaxAge.size())); age > 0) validity = age;
    }
    return validity;
}

}  // namespace zepd
