#include "platform/security/Cms.h"

#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/security/OpenSsl.h"

namespace platform::security {

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, openssl::Deleter<CMS_ContentInfo_free>>;

openssl::BioPtr memoryBio(std::span<const std::uint8_t> bytes) {
    return openssl::BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

common::Bytes drain(BIO* bio) {
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio, &data);
    return common::Bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
}

// A stack that borrows the certificates: the CMS call takes references of its own.
struct CertificateStack {
    static void release(STACK_OF(X509) * stack) { sk_X509_free(stack); }
    std::unique_ptr<STACK_OF(X509), decltype(&release)> stack{sk_X509_new_null(), &release};
    bool push(const Certificate& certificate) { return stack && sk_X509_push(stack.get(), certificate.native()) > 0; }
};

common::Result<common::Bytes> encode(CMS_ContentInfo* cms, const char* what) {
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || i2d_CMS_bio(out.get(), cms) != 1) return openssl::fail(SecurityStatus::Param, what);
    return drain(out.get());
}

}  // namespace

common::Result<SignedContent> verifySignedData(std::span<const std::uint8_t> der) {
    auto in = memoryBio(der);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) return openssl::fail(SecurityStatus::Decode, "not CMS signed data");
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    // The signature is checked against the signers' own certificates; their trust is not asked here.
    if (CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(), CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) != 1)
        return openssl::fail(SecurityStatus::Decode, "the signature does not verify");
    SignedContent signed_;
    signed_.content = drain(out.get());
    // The stack holds no references of its own: only the stack is freed.
    STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
    for (int i = 0; signers && i < sk_X509_num(signers); ++i) signed_.signers.push_back(Certificate::fromNative(sk_X509_value(signers, i)));
    sk_X509_free(signers);
    return signed_;
}

common::Result<common::Bytes> signData(std::span<const std::uint8_t> content, const Certificate& signer, const PrivateKey& key,
                                       const std::vector<Certificate>& additional) {
    auto in = memoryBio(content);
    CertificateStack chain;
    for (const Certificate& certificate : additional)
        if (!chain.push(certificate)) return openssl::fail(SecurityStatus::Allocate, "cannot sign");
    CmsPtr cms(CMS_sign(signer.native(), key.native(), chain.stack.get(), in.get(), CMS_BINARY));
    if (!cms) return openssl::fail(SecurityStatus::Param, "cannot sign");
    return encode(cms.get(), "cannot encode the signed data");
}

common::Result<common::Bytes> encryptData(std::span<const std::uint8_t> content, const std::vector<Certificate>& recipients) {
    auto in = memoryBio(content);
    CertificateStack to;
    for (const Certificate& recipient : recipients)
        if (!to.push(recipient)) return openssl::fail(SecurityStatus::Allocate, "cannot encrypt");
    if (recipients.empty()) return openssl::fail(SecurityStatus::Param, "no recipient to encrypt to");
    CmsPtr cms(CMS_encrypt(to.stack.get(), in.get(), EVP_aes_256_cbc(), CMS_BINARY));
    if (!cms) return openssl::fail(SecurityStatus::Param, "cannot encrypt");
    return encode(cms.get(), "cannot encode the enveloped data");
}

common::Result<common::Bytes> decryptEnvelopedData(std::span<const std::uint8_t> der, const Certificate& recipient, const PrivateKey& key) {
    auto in = memoryBio(der);
    CmsPtr cms(d2i_CMS_bio(in.get(), nullptr));
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) return openssl::fail(SecurityStatus::Decode, "not CMS enveloped data");
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    // With the certificate named, only its own recipient entry is tried, so another recipient's
    // message fails rather than decrypting to random bytes.
    if (CMS_decrypt(cms.get(), key.native(), recipient.native(), nullptr, out.get(), CMS_BINARY) != 1)
        return openssl::fail(SecurityStatus::AuthFailed, "the enveloped data is not for this recipient or does not decrypt");
    return drain(out.get());
}

}  // namespace platform::security
