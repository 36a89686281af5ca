/*
 * Decides whether a certificate may be used for mail to one address. evaluate asks the store for a
 * denial first, then checks the address and the anchor, and consults the accepted digests only
 * when those checks fail. The digests come from setExceptions, which reads the list that
 * smimeTrustExceptions writes: an array of dictionaries, each with one SHA-1 digest.
 */
#include "platform/security/SmimeTrust.h"

#include <algorithm>
#include <cctype>

#include "common/plist/PropertyList.h"
#include "platform/security/Digest.h"
#include "platform/security/SecurityStatus.h"
#include "platform/security/TrustStore.h"

namespace platform::security {

namespace {

// Used by both the writer and the reader of the exceptions; changing it makes lists already stored
// unreadable.
constexpr const char* kDigestKey = "SHA1Digest";

common::Bytes sha1DigestOf(const Certificate& certificate) { return digest(DigestAlgorithm::Sha1, certificate.toDer()); }

// Addresses compare without regard to case.
bool sameAddress(std::string_view a, std::string_view b) {
    // The lengths are compared first because std::equal reads as many bytes of b as a has. The
    // unsigned char parameters keep std::tolower defined for bytes above 127.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// Settings that apply to every policy and deny the certificate.
bool deniedByStore(const Certificate& certificate, TrustStore& store) {
    auto settings = store.trustSettings(certificate);
    if (!settings || !*settings) return false;
    for (const TrustSetting& setting : **settings)
        if (!setting.policy) return setting.result == TrustSettingsResult::Deny;
    return false;
}

}  // namespace

common::Result<void> SmimeTrust::setExceptions(std::span<const std::uint8_t> exceptions) {
    auto value = common::plist::read(exceptions);
    const common::Array* entries = value ? value->array() : nullptr;
    if (!entries) return common::fail(securityError(SecurityStatus::Decode, "trust exceptions"));
    // Gathered apart and moved in at the end, so a malformed entry leaves the earlier exceptions
    // in force. An empty array is valid and clears them.
    std::vector<common::Bytes> digests;
    for (const common::Value& entry : *entries) {
        const common::Value* digest = entry.find(kDigestKey);
        if (!digest || !digest->data()) return common::fail(securityError(SecurityStatus::Decode, "trust exception"));
        digests.push_back(*digest->data());
    }
    acceptedDigests_ = std::move(digests);
    return {};
}

TrustOutcome SmimeTrust::evaluate(TrustStore& store) const {
    // Must come first: an accepted digest would otherwise turn a denial into UserTrusted.
    if (deniedByStore(certificate_, store)) return {TrustResult::UserDenied, "the trust store denies the certificate"};
    const auto addresses = certificate_.emailAddresses();
    TrustOutcome outcome;
    if (std::none_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return sameAddress(a, policy_.emailAddress); }))
        outcome = {TrustResult::RecoverableFailure, "the certificate does not name the address"};
    else
        outcome = evaluateWithTrustStore({certificate_}, TrustPolicy::Basic, {}, store);
    // Covers a wrong address as well as a failed chain, since both leave an outcome that is not
    // trusted.
    if (!outcome.trusted() && std::find(acceptedDigests_.begin(), acceptedDigests_.end(), sha1DigestOf(certificate_)) != acceptedDigests_.end())
        return {TrustResult::UserTrusted, {}};
    return outcome;
}

common::Bytes smimeTrustExceptions(const std::vector<Certificate>& accepted) {
    common::Array entries;
    for (const Certificate& certificate : accepted) entries.emplace_back(common::Dictionary{{kDigestKey, common::Value(sha1DigestOf(certificate))}});
    return common::plist::write(common::Value(std::move(entries)), common::plist::Format::Binary).value_or(common::Bytes{});
}

}  // namespace platform::security
