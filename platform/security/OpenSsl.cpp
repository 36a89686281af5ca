/*
 * Small helpers that carry data between OpenSSL and the rest of the security code: its error queue
 * becomes an Error, keys become bytes and back, and memory is wrapped as a BIO. encodeKey and
 * decodeKey are the pair that PrivateKey and PublicKey build on, with structureName supplying
 * encodeKey's structure argument. A buffer OpenSSL allocates is copied into Bytes and released
 * here, while a new key leaves in an owning handle.
 */
#include "platform/security/OpenSsl.h"

#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>

#include "platform/security/Certificate.h"

namespace platform::security::openssl {

common::Error failure(SecurityStatus status, std::string what) {
    // The oldest queued entry supplies the reason, and the rest are dropped so that a later
    // failure cannot report a stale one. With an empty queue the text is just `what`.
    unsigned long code = ERR_get_error();
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        what += ": ";
        what += reason;
    }
    ERR_clear_error();
    return securityError(status, std::move(what));
}

common::Result<common::Bytes> encodeKey(const EVP_PKEY* key, int selection, const char* format, const char* structure) {
    std::unique_ptr<OSSL_ENCODER_CTX, Deleter<OSSL_ENCODER_CTX_free>> ctx(
        OSSL_ENCODER_CTX_new_for_pkey(key, selection, format, structure, nullptr));
    // A context can exist and still hold no encoder for this key and structure, so the count is
    // checked too.
    if (!ctx || OSSL_ENCODER_CTX_get_num_encoders(ctx.get()) == 0)
        return fail(SecurityStatus::Unimplemented, std::string("no ") + structure + " encoding for this key");
    unsigned char* data = nullptr;
    std::size_t length = 0;
    if (OSSL_ENCODER_to_data(ctx.get(), &data, &length) != 1) return fail(SecurityStatus::Param, "encoding a key");
    common::Bytes out(data, data + length);
    // The selection may include the private part, so the buffer is wiped before it is freed.
    OPENSSL_clear_free(data, length);
    return out;
}

common::Result<PkeyPtr> decodeKey(std::span<const std::uint8_t> bytes, int selection, const char* format) {
    EVP_PKEY* key = nullptr;
    std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>> ctx(
        OSSL_DECODER_CTX_new_for_pkey(&key, format, nullptr, nullptr, selection, nullptr, nullptr));
    if (!ctx) return fail(SecurityStatus::Allocate, "key decoder");
    // Encrypted keys are not supported: an empty passphrase keeps OpenSSL from prompting.
    static const unsigned char kNoPassphrase = 0;
    OSSL_DECODER_CTX_set_passphrase(ctx.get(), &kNoPassphrase, 0);
    const unsigned char* data = bytes.data();
    std::size_t length = bytes.size();
    if (OSSL_DECODER_from_data(ctx.get(), &data, &length) != 1 || !key)
        return fail(SecurityStatus::Decode, "key bytes do not parse");
    return PkeyPtr(key);
}

KeyType keyTypeOf(const EVP_PKEY* key) {
    return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA ? KeyType::Rsa : KeyType::EcP256;
}

std::shared_ptr<EVP_PKEY> share(PkeyPtr key) { return std::shared_ptr<EVP_PKEY>(key.release(), EVP_PKEY_free); }

const char* structureName(KeyEncoding encoding, bool privateKey) {
    if (encoding == KeyEncoding::Native) return "type-specific";
    return privateKey ? "PrivateKeyInfo" : "SubjectPublicKeyInfo";
}

BioPtr memoryBio(std::span<const std::uint8_t> bytes) {
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

common::Bytes bioContents(BIO* bio) {
    char* data = nullptr;
    long size = BIO_get_mem_data(bio, &data);
    // Returns before the pointer arithmetic when the BIO holds nothing.
    if (size <= 0) return {};
    return common::Bytes(data, data + size);
}

std::vector<Certificate> peerChain(X509_STORE_CTX* store) {
    std::vector<Certificate> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf) chain.push_back(Certificate::fromNative(leaf));
    if (STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store)) {
        for (int i = 0; i < sk_X509_num(sent); ++i) {
            X509* c = sk_X509_value(sent, i);
            if (!leaf || X509_cmp(c, leaf) != 0) chain.push_back(Certificate::fromNative(c));
        }
    }
    return chain;
}

}  // namespace platform::security::openssl
