#include "platform/security/Cms.h"

#include <openssl/cms.h>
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
    // The stack borrows the certificates; signing takes its own references.
    const auto freeStack = [](STACK_OF(X509) * stack) { sk_X509_free(stack); };
    std::unique_ptr<STACK_OF(X509), decltype(freeStack)> chain(sk_X509_new_null(), freeStack);
    if (!chain) return openssl::fail(SecurityStatus::Allocate, "cannot sign");
    for (const Certificate& certificate : additional)
        if (!sk_X509_push(chain.get(), certificate.native())) return openssl::fail(SecurityStatus::Allocate, "cannot sign");
    CmsPtr cms(CMS_sign(signer.native(), key.native(), chain.get(), in.get(), CMS_BINARY));
    if (!cms) return openssl::fail(SecurityStatus::Param, "cannot sign");
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    if (i2d_CMS_bio(out.get(), cms.get()) != 1) return openssl::fail(SecurityStatus::Param, "cannot encode the signed data");
    return drain(out.get());
}

}  // namespace platform::security
