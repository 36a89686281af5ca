#pragma once
// Internal to platform_security: owning handles for OpenSSL objects and one way to turn
// OpenSSL's error queue into an Error. Not for use outside this folder.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/security/Digest.h"
#include "platform/security/KeyType.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {
class Certificate;
struct NameEntry;
using DistinguishedName = std::vector<NameEntry>;
}

namespace platform::security::openssl {

template <auto Free>
struct Deleter {
    template <class T>
    void operator()(T* p) const { Free(p); }
};

using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using X509ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;

struct X509StackDeleter {
    void operator()(STACK_OF(X509) * s) const { sk_X509_pop_free(s, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// An error of `status` described as "<what>: <OpenSSL's reason>"; empties OpenSSL's queue.
common::Error failure(SecurityStatus status, std::string what);
inline common::Unexpected fail(SecurityStatus status, std::string what) {
    return common::Unexpected(failure(status, std::move(what)));
}

const EVP_MD* messageDigest(DigestAlgorithm algorithm);

// Key bytes in `format` ("DER" or "PEM") and `structure` ("type-specific", "PrivateKeyInfo",
// "SubjectPublicKeyInfo") of the parts of `key` that `selection` names.
common::Result<common::Bytes> encodeKey(const EVP_PKEY* key, int selection, const char* format, const char* structure);
// A key from DER or PEM bytes of any structure OpenSSL knows for `selection`.
common::Result<PkeyPtr> decodeKey(std::span<const std::uint8_t> bytes, int selection, const char* format);

KeyType keyTypeOf(const EVP_PKEY* key);
// Keys are immutable once made, so the wrappers share one EVP_PKEY between copies.
std::shared_ptr<EVP_PKEY> share(PkeyPtr key);
// The structure name for encodeKey().
const char* structureName(KeyEncoding encoding, bool privateKey);

// A read-only memory BIO over `bytes` (which must outlive it).
BioPtr memoryBio(std::span<const std::uint8_t> bytes);
// Everything written to a memory BIO.
common::Bytes bioContents(BIO* bio);

// A distinguished name's entries by short field name, and back.
DistinguishedName readName(const X509_NAME* name);
common::Result<void> writeName(X509_NAME* name, const DistinguishedName& entries);

// The chain a peer sent, leaf first, as a verify callback sees it.
std::vector<Certificate> peerChain(X509_STORE_CTX* store);

}  // namespace platform::security::openssl
