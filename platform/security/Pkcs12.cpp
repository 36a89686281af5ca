/*
 * Converts between PKCS #12 archives and TlsIdentity values. Import runs in a fixed order: parse,
 * check the MAC with the password, unpack each safe, sort its bags into keys and certificates, and
 * pair them up at the end. Export hands one identity to OpenSSL and encodes the result. Nothing
 * partial is returned: a safe, key or certificate that cannot be read fails the whole import.
 */
#include "platform/security/Pkcs12.h"

#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "platform/security/OpenSsl.h"

namespace platform::security {

namespace {

using openssl::fail;
using Pkcs12Ptr = std::unique_ptr<PKCS12, openssl::Deleter<PKCS12_free>>;
using P8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, openssl::Deleter<PKCS8_PRIV_KEY_INFO_free>>;
// Frees the stack together with the PKCS7 elements in it, since the unpacked safes belong to the
// caller.
struct SafesDeleter {
    void operator()(STACK_OF(PKCS7)* s) const { sk_PKCS7_pop_free(s, PKCS7_free); }
};
struct BagsDeleter {
    void operator()(STACK_OF(PKCS12_SAFEBAG)* s) const { sk_PKCS12_SAFEBAG_pop_free(s, PKCS12_SAFEBAG_free); }
};

// A key taken out of the archive as this library's key, through its DER.
common::Result<PrivateKey> keyOf(PKCS8_PRIV_KEY_INFO* info) {
    unsigned char* der = nullptr;
    const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
    if (length <= 0) return fail(SecurityStatus::Decode, "an archive key does not encode");
    common::Bytes bytes(der, der + length);
    // Both plain copies of the key are wiped, this one from OpenSSL and `bytes` below, so the key
    // stays only in the PrivateKey.
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    auto key = PrivateKey::fromDer(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

}  // namespace

common::Result<std::vector<TlsIdentity>> importPkcs12(std::span<const std::uint8_t> archive, std::string_view password) {
    const unsigned char* cursor = archive.data();
    Pkcs12Ptr p12(d2i_PKCS12(nullptr, &cursor, static_cast<long>(archive.size())));
    if (!p12) return fail(SecurityStatus::Decode, "not a PKCS #12 archive");
    const std::string pass(password);
    // An archive made without a password is checked with none, not with an empty one.
    const bool verified = PKCS12_verify_mac(p12.get(), pass.c_str(), static_cast<int>(pass.size())) ||
                          (pass.empty() && PKCS12_verify_mac(p12.get(), nullptr, 0));
    if (!verified) return fail(SecurityStatus::AuthFailed, "the archive's password is wrong");
    std::unique_ptr<STACK_OF(PKCS7), SafesDeleter> safes(PKCS12_unpack_authsafes(p12.get()));
    if (!safes) return fail(SecurityStatus::Decode, "the archive's contents do not decode");
    std::vector<PrivateKey> keys;
    std::vector<Certificate> certificates;
    // Keys and certificates are collected over all safes before any pairing, because a key and its
    // certificate may sit in different safes.
    for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
        PKCS7* safe = sk_PKCS7_value(safes.get(), i);
        const int type = OBJ_obj2nid(safe->type);
        // A plain safe is unpacked as it is and an encrypted one with the password. Any other type
        // gives null and ends in the same error as a failed decryption.
        std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsDeleter> bags(
            type == NID_pkcs7_data        ? PKCS12_unpack_p7data(safe)
            : type == NID_pkcs7_encrypted ? PKCS12_unpack_p7encdata(safe, pass.c_str(), static_cast<int>(pass.size()))
                                          : nullptr);
        if (!bags) return fail(SecurityStatus::AuthFailed, "a part of the archive does not decrypt");
        for (int j = 0; j < sk_PKCS12_SAFEBAG_num(bags.get()); ++j) {
            const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags.get(), j);
            switch (PKCS12_SAFEBAG_get_nid(bag)) {
            case NID_keyBag: {
                // The get0 call lends a pointer that the bag still owns, so it is not freed here,
                // unlike the decrypted key in the next case.
                TRY_ASSIGN(PrivateKey key, keyOf(const_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_SAFEBAG_get0_p8inf(bag))));
                keys.push_back(std::move(key));
                break;
            }
            case NID_pkcs8ShroudedKeyBag: {
                // Decryption makes a new object, which P8Ptr frees once keyOf has copied the key
                // out of it.
                P8Ptr info(PKCS12_decrypt_skey(bag, pass.c_str(), static_cast<int>(pass.size())));
                if (!info) return fail(SecurityStatus::AuthFailed, "an archive key does not decrypt");
                TRY_ASSIGN(PrivateKey key, keyOf(info.get()));
                keys.push_back(std::move(key));
                break;
            }
            case NID_certBag: {
                X509* cert = PKCS12_SAFEBAG_get1_cert(bag);
                if (!cert) return fail(SecurityStatus::Decode, "an archive certificate does not decode");
                certificates.push_back(Certificate::fromNative(cert));
                // The get1 call returned a reference of our own, and fromNative does not take it
                // over, so it is released here.
                X509_free(cert);
                break;
            }
            // Bags of other kinds, such as revocation lists, are skipped without an error.
            default: break;
            }
        }
    }
    std::vector<TlsIdentity> identities;
    for (PrivateKey& key : keys) {
        for (std::size_t c = 0; c < certificates.size(); ++c) {
            // Pairs by comparing the public key in the certificate with the private key, not by
            // position or by name in the archive.
            if (X509_check_private_key(certificates[c].native(), key.native()) != 1) continue;
            // The key is moved into the identity, so the break below must follow before the loop
            // could test it again. With one key and the certificates Root, Leaf, the match comes
            // at c = 1 and the intermediates become Root.
            TlsIdentity identity{certificates[c], std::move(key), {}};
            for (std::size_t other = 0; other < certificates.size(); ++other)
                if (other != c) identity.intermediates.push_back(certificates[other]);
            identities.push_back(std::move(identity));
            break;
        }
    }
    return identities;
}

common::Result<common::Bytes> exportPkcs12(const TlsIdentity& identity, std::string_view password) {
    openssl::X509StackPtr chain(sk_X509_new_null());
    // The stack's deleter frees its elements, so it gets duplicates and the identity keeps its own
    // certificates.
    for (const Certificate& c : identity.intermediates) sk_X509_push(chain.get(), X509_dup(c.native()));
    const std::string pass(password);
    // The null leaves out a friendly name, and the zeros leave the algorithms and iteration counts
    // to OpenSSL's defaults.
    Pkcs12Ptr p12(PKCS12_create(pass.c_str(), nullptr, identity.key.native(), identity.certificate.native(), chain.get(),
                                                             0, 0, 0, 0, 0));
    if (!p12) return fail(SecurityStatus::Param, "the identity does not make an archive");
    unsigned char* der = nullptr;
    const int length = i2d_PKCS12(p12.get(), &der);
    if (length <= 0) return fail(SecurityStatus::Param, "the archive does not encode");
    common::Bytes bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

}  // namespace platform::security
