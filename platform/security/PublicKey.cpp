/*
 * Loads, exports, compares and applies the public half of a key. Input goes through OpenSSL's
 * decoder first, and a bare EC point, which is not DER, is rebuilt from its parameters instead.
 * Export mirrors this: the Native form of an EC key is that bare point, so what toDer() writes
 * fromDer() can read. Failures to load or export come back as a Result, while a failed
 * verification is simply false.
 */
#include "platform/security/PublicKey.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/param_build.h>

#include "platform/security/OpenSsl.h"

namespace platform::security {

namespace {

// One byte 0x04 that marks an uncompressed point, then two 32-byte coordinates: 1 + 32 + 32 = 65.
constexpr std::size_t kP256PointSize = 65;

common::Result<PublicKey> fromEcPoint(std::span<const std::uint8_t> point) {
    std::unique_ptr<OSSL_PARAM_BLD, openssl::Deleter<OSSL_PARAM_BLD_free>> builder(OSSL_PARAM_BLD_new());
    // A bare point does not say which curve it lies on, so the P-256 group name is supplied next
    // to it.
    if (!builder || !OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0) ||
        !OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()))
        return openssl::fail(SecurityStatus::Allocate, "EC point parameters");
    std::unique_ptr<OSSL_PARAM, openssl::Deleter<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(builder.get()));
    openssl::PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    EVP_PKEY* key = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
        EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return openssl::fail(SecurityStatus::Decode, "EC point does not parse");
    return PublicKey(openssl::share(openssl::PkeyPtr(key)));
}

}  // namespace

common::Result<PublicKey> PublicKey::fromDer(std::span<const std::uint8_t> der) {
    auto decoded = openssl::decodeKey(der, EVP_PKEY_PUBLIC_KEY, "DER");
    // The length is compared before der[0] is read, so empty input is not indexed. Input that does
    // not look like a point keeps the decoder's own error.
    if (!decoded && der.size() == kP256PointSize && der[0] == 0x04) return fromEcPoint(der);
    if (!decoded) return common::Unexpected(decoded.error());
    return PublicKey(openssl::share(std::move(*decoded)));
}

common::Result<PublicKey> PublicKey::fromPem(std::span<const std::uint8_t> pem) {
    auto decoded = TRY(openssl::decodeKey(pem, EVP_PKEY_PUBLIC_KEY, "PEM"));
    return PublicKey(openssl::share(std::move(decoded)));
}

KeyType PublicKey::type() const { return openssl::keyTypeOf(key_.get()); }

int PublicKey::sizeInBits() const { return EVP_PKEY_get_bits(key_.get()); }

common::Result<common::Bytes> PublicKey::toDer(KeyEncoding encoding) const {
    // Only this combination bypasses encodeKey. Native RSA and the SubjectPublicKeyInfo form of
    // both key types go through it.
    if (encoding == KeyEncoding::Native && type() == KeyType::EcP256) {
        unsigned char* point = nullptr;
        // OpenSSL allocates the point and reports failure as length 0, so there is nothing to free
        // on that path.
        std::size_t length = EVP_PKEY_get1_encoded_public_key(key_.get(), &point);
        if (length == 0) return openssl::fail(SecurityStatus::Param, "EC point");
        common::Bytes out(point, point + length);
        OPENSSL_free(point);
        return out;
    }
    return openssl::encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "DER", openssl::structureName(encoding, false));
}

common::Result<common::Bytes> PublicKey::toPem(KeyEncoding encoding) const {
    return openssl::encodeKey(key_.get(), EVP_PKEY_PUBLIC_KEY, "PEM", openssl::structureName(encoding, false));
}

bool PublicKey::verify(DigestAlgorithm digest, std::span<const std::uint8_t> data,
                       std::span<const std::uint8_t> signature) const {
    openssl::MdCtxPtr ctx(EVP_MD_CTX_new());
    bool valid = ctx &&
                 EVP_DigestVerifyInit(ctx.get(), nullptr, openssl::messageDigest(digest), nullptr, key_.get()) == 1 &&
                 EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), data.data(), data.size()) == 1;
    // A signature that does not match can leave entries in the error queue, which would otherwise
    // show up as the reason of a later, unrelated failure.
    ERR_clear_error();
    return valid;
}

// EVP_PKEY_eq gives 0 for different keys and negative values when they cannot be compared, so the
// test is for exactly 1.
bool operator==(const PublicKey& a, const PublicKey& b) { return EVP_PKEY_eq(a.native(), b.native()) == 1; }

}  // namespace platform::security
