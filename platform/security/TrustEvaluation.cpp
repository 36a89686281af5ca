/*
 * Verifies a stored certificate chain with OpenSSL against a store that holds just the given
 * anchor. The setters record policy, host name and date, and evaluate() turns them into
 * verification parameters on fresh OpenSSL objects, so it can be called repeatedly. A failure's
 * error code is then sorted into a recoverable or a fatal result, with OpenSSL's text as the
 * reason.
 */
#include "platform/security/TrustEvaluation.h"

#include <openssl/err.h>

#include "common/core/Time.h"
#include "platform/security/OpenSsl.h"

namespace platform::security {

namespace {

// Recoverable covers validity dates, name or address mismatches and wrong purpose; other codes,
// including ones not foreseen here, count as fatal.
TrustResult classify(int verifyError) {
    switch (verifyError) {
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
    case X509_V_ERR_INVALID_PURPOSE:
        return TrustResult::RecoverableFailure;
    default:
        return TrustResult::FatalFailure;
    }
}

}  // namespace

TrustEvaluation::TrustEvaluation(std::vector<Certificate> chain, Certificate anchor)
    : chain_(std::move(chain)), anchor_(std::move(anchor)) {}

void TrustEvaluation::setPolicy(TrustPolicy policy, std::string hostName) {
    policy_ = policy;
    hostName_ = std::move(hostName);
}

void TrustEvaluation::setVerifyDate(common::Date date) { verifyDate_ = date; }

TrustOutcome TrustEvaluation::evaluate() const {
    // Must come first, since front() below needs a leaf.
    if (chain_.empty()) return {TrustResult::Invalid, "no certificate to evaluate"};
    openssl::X509StorePtr store(X509_STORE_new());
    openssl::X509StackPtr untrusted(sk_X509_new_null());
    openssl::X509StoreCtxPtr ctx(X509_STORE_CTX_new());
    if (!store || !untrusted || !ctx || X509_STORE_add_cert(store.get(), anchor_.native()) != 1)
        return {TrustResult::OtherError, "out of memory"};
    // Starts at 1 because the leaf is handed to X509_STORE_CTX_init as the target. Pushing does
    // not add a reference, so one is taken beforehand.
    for (std::size_t i = 1; i < chain_.size(); ++i) {
        X509_up_ref(chain_[i].native());
        sk_X509_push(untrusted.get(), chain_[i].native());
    }
    if (X509_STORE_CTX_init(ctx.get(), store.get(), chain_.front().native(), untrusted.get()) != 1)
        return {TrustResult::OtherError, "out of memory"};

    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
    // The one anchor is trusted as it stands, root or not; nothing else is.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    if (policy_ == TrustPolicy::CodeSigning) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_NO_CHECK_TIME);
    if (verifyDate_) X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(common::unixFromDate(*verifyDate_)));
    if (policy_ == TrustPolicy::SslServer) X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
    if (policy_ == TrustPolicy::SslClient) X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_CLIENT);
    if (policy_ == TrustPolicy::SslServer && !hostName_.empty()) {
        bool isAddress = X509_VERIFY_PARAM_set1_ip_asc(param, hostName_.c_str()) == 1;
        if (!isAddress && X509_VERIFY_PARAM_set1_host(param, hostName_.c_str(), hostName_.size()) != 1)
            return {TrustResult::OtherError, "host name not usable"};
    }

    int verified = X509_verify_cert(ctx.get());
    // Keeps a failed verification from leaving entries in the thread's error queue; the code read
    // below lives in the context and survives this.
    ERR_clear_error();
    if (verified == 1) return {TrustResult::Valid, {}};
    int error = X509_STORE_CTX_get_error(ctx.get());
    return {classify(error), X509_verify_cert_error_string(error)};
}

}  // namespace platform::security
