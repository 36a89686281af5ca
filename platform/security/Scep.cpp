/*
 * Builds and reads the messages of SCEP certificate enrolment on OpenSSL's PKCS #7 functions. A
 * request is wrapped twice: the inner content is encrypted to a recipient by envelope(), then
 * signed with the transaction's attributes by signPkiMessage(). verifyReply() undoes this for the
 * answer, checking signature, transaction and nonce before it decrypts. No state is kept between
 * calls, so the caller holds on to the request bytes, the temporary identity and, for a pending
 * request, the details from the error. The same readers and writers also serve the authority's
 * side.
 */
#include "platform/security/Scep.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "common/core/Time.h"
#include "platform/security/OpenSsl.h"
#include "platform/security/Random.h"

namespace platform::security::scep {

namespace {

using openssl::fail;
using Pkcs7Ptr = std::unique_ptr<PKCS7, openssl::Deleter<PKCS7_free>>;
using ReqPtr = std::unique_ptr<X509_REQ, openssl::Deleter<X509_REQ_free>>;
using NamePtr = std::unique_ptr<X509_NAME, openssl::Deleter<X509_NAME_free>>;

// Length in bytes of the random senderNonce that requestMessage() draws for each request and that
// the reply has to return as its recipientNonce.
constexpr std::size_t kNonceLength = 16;

// The attribute types of RFC 8894 (id-attributes under the VeriSign arc), registered once.
struct Nids {
    // These are OpenSSL's numeric handles for the attribute types. They are handed out at run
    // time, so they mean something only within this process and must not be stored or sent.
    int messageType, pkiStatus, failInfo, senderNonce, recipientNonce, transactionID;
};
const Nids& nids() {
    // A function-local static is initialised once even when several threads arrive together, so
    // the registration does not run twice.
    static const Nids registered = [] {
        const auto oid = [](const char* text, const char* name) {
            // Looks the identifier up before creating it, because OBJ_create fails for one that
            // OpenSSL already knows.
            const int known = OBJ_txt2nid(text);
            return known != NID_undef ? known : OBJ_create(text, name, name);
        };
        return Nids{oid("2.16.840.1.113733.1.9.2", "scepMessageType"), oid("2.16.840.1.113733.1.9.3", "scepPkiStatus"),
                    oid("2.16.840.1.113733.1.9.4", "scepFailInfo"), oid("2.16.840.1.113733.1.9.5", "scepSenderNonce"),
                    oid("2.16.840.1.113733.1.9.6", "scepRecipientNonce"), oid("2.16.840.1.113733.1.9.7", "scepTransactionID")};
    }();
    return registered;
}

// A stack that borrows its certificates.
struct BorrowedStack {
    // Pushing adds no reference, so the certificates must outlive the stack. An empty list gives
    // an empty stack, not a null one.
    explicit BorrowedStack(const std::vector<Certificate>& certificates) : stack(sk_X509_new_null()) {
        for (const Certificate& certificate : certificates)
            if (stack) sk_X509_push(stack, certificate.native());
    }
    // Frees the stack alone. sk_X509_pop_free would also release certificates that belong to
    // someone else.
    ~BorrowedStack() { sk_X509_free(stack); }
    // A copy would hold the same pointer and free the stack a second time.
    BorrowedStack(const BorrowedStack&) = delete;
    BorrowedStack& operator=(const BorrowedStack&) = delete;
    STACK_OF(X509)* stack;
};

common::Result<common::Bytes> encode(PKCS7* p7) {
    // Starting from null makes i2d_PKCS7 allocate the buffer, which is copied and then freed
    // below.
    unsigned char* out = nullptr;
    const int length = i2d_PKCS7(p7, &out);
    if (length <= 0) return fail(SecurityStatus::Param, "cannot encode the PKCS #7 message");
    common::Bytes bytes(out, out + length);
    OPENSSL_free(out);
    return bytes;
}

Pkcs7Ptr decode(std::span<const std::uint8_t> der) {
    const unsigned char* in = der.data();
    // Yields an empty pointer when the bytes do not parse, so each caller tests the result before
    // it looks at the type.
    return Pkcs7Ptr(d2i_PKCS7(nullptr, &in, static_cast<long>(der.size())));
}

bool addString(PKCS7_SIGNER_INFO* signer, int nid, int type, std::span<const std::uint8_t> bytes) {
    ASN1_STRING* value = ASN1_STRING_type_new(type);
    if (!value || ASN1_STRING_set(value, bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Covers both ways to get here, since ASN1_STRING_free accepts null.
        ASN1_STRING_free(value);
        return false;
    }
    // The attribute takes the string.
    if (PKCS7_add_signed_attribute(signer, nid, type, value) != 1) {
        // Ownership passes only on success, so after a refusal the string is still ours to free.
        ASN1_STRING_free(value);
        return false;
    }
    return true;
}

bool addText(PKCS7_SIGNER_INFO* signer, int nid, const std::string& text) {
    // The string type matters: attributeText() accepts PrintableString alone, so text written as
    // another type would read back as absent.
    return addString(signer, nid, V_ASN1_PRINTABLESTRING, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::optional<common::Bytes> attributeBytes(PKCS7_SIGNER_INFO* signer, int nid, int type) {
    // Looks among the signed attributes only, which the signature covers. The value still belongs
    // to the signer info, so its bytes are copied out.
    ASN1_TYPE* value = PKCS7_get_signed_attribute(signer, nid);
    // The type is tested before the union member is used, as a value of another type need not be a
    // string at all.
    if (!value || value->type != type) return std::nullopt;
    const ASN1_STRING* string = value->value.asn1_string;
    return common::Bytes(ASN1_STRING_get0_data(string), ASN1_STRING_get0_data(string) + ASN1_STRING_length(string));
}

std::optional<std::string> attributeText(PKCS7_SIGNER_INFO* signer, int nid) {
    auto bytes = attributeBytes(signer, nid, V_ASN1_PRINTABLESTRING);
    return bytes ? std::optional(std::string(bytes->begin(), bytes->end())) : std::nullopt;
}

std::optional<int> attributeNumber(PKCS7_SIGNER_INFO* signer, int nid) {
    auto text = attributeText(signer, nid);
    // At most four decimal digits are accepted, so std::stoi can neither throw nor overflow. "19"
    // gives 19, while an empty text, "-1" and "12345" give nothing.
    if (!text || text->empty() || text->size() > 4 || text->find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoi(*text);
}

// The transaction identifier: the hexadecimal SHA-256 of the request's public key (RFC 8894 3.2.1.1.1).
common::Result<std::string> transactionIDOf(const PrivateKey& key) {
    // The default Native encoding is what gets hashed, for P-256 the 65-byte point. The identifier
    // depends on the key alone, so asking again with the same key gives the same transaction.
    TRY_ASSIGN(const common::Bytes der, key.publicKey().toDer());
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string id;
    for (std::uint8_t byte : digest(DigestAlgorithm::Sha256, der)) {
        // The high half comes first, so 0x3F becomes "3F", and the 32 bytes of the digest make 64
        // characters.
        id.push_back(kHex[byte >> 4]);
        id.push_back(kHex[byte & 15]);
    }
    return id;
}

// The request's key-usage and subject-alternative-name extensions.
common::Result<void> addRequestExtensions(X509_REQ* request, const RequestParameters& parameters) {
    const auto freeExtensions = [](STACK_OF(X509_EXTENSION) * stack) { sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free); };
    // The deleter frees the extensions along with the stack, so the early returns below release
    // what has been pushed so far.
    std::unique_ptr<STACK_OF(X509_EXTENSION), decltype(freeExtensions)> extensions(sk_X509_EXTENSION_new_null(), freeExtensions);
    if (parameters.keyUsage != 0) {
        std::unique_ptr<ASN1_BIT_STRING, openssl::Deleter<ASN1_BIT_STRING_free>> bits(ASN1_BIT_STRING_new());
        // Bit n of keyUsage becomes bit n of the BIT STRING, for n from 0 to 8. The integer cannot
        // be copied as it is, because ASN.1 counts from the top of the first byte: a keyUsage of 5
        // sets bits 0 and 2, which is the byte 0xA0.
        for (int bit = 0; bit < 9; ++bit)
            if (parameters.keyUsage & (1u << bit)) ASN1_BIT_STRING_set_bit(bits.get(), bit, 1);
        // The 1 marks the extension critical. The subject alternative names below pass 0 and are
        // not.
        X509_EXTENSION* usage = X509V3_EXT_i2d(NID_key_usage, 1, bits.get());
        if (!usage || !sk_X509_EXTENSION_push(extensions.get(), usage)) return fail(SecurityStatus::Param, "key usage");
    }
    const SubjectAltNames& alt = parameters.subjectAltNames;
    // With no names at all the extension is left out, so the request does not carry an empty list.
    if (!alt.dnsNames.empty() || !alt.emails.empty() || !alt.uris.empty()) {
        std::unique_ptr<GENERAL_NAMES, openssl::Deleter<GENERAL_NAMES_free>> names(sk_GENERAL_NAME_new_null());
        // Builds one name of the given kind. The three kinds used here, DNS, email and URI, all
        // hold an IA5String, so they can share this code.
        const auto add = [&](int type, const std::string& value) {
            GENERAL_NAME* name = GENERAL_NAME_new();
            ASN1_IA5STRING* text = ASN1_IA5STRING_new();
            if (!name || !text || ASN1_STRING_set(text, value.data(), static_cast<int>(value.size())) != 1) {
                // Up to this point name and text are separate objects, so both are freed. Once
                // GENERAL_NAME_set0_value has run, the name owns the text.
                GENERAL_NAME_free(name);
                ASN1_IA5STRING_free(text);
                return false;
            }
            GENERAL_NAME_set0_value(name, type, text);
            // The push returns the new number of elements, and 0 means that it failed.
            return sk_GENERAL_NAME_push(names.get(), name) > 0;
        };
        for (const std::string& dns : alt.dnsNames)
            if (!add(GEN_DNS, dns)) return fail(SecurityStatus::Param, "subject alternative name");
        for (const std::string& email : alt.emails)
            if (!add(GEN_EMAIL, email)) return fail(SecurityStatus::Param, "subject alternative name");
        for (const std::string& uri : alt.uris)
            if (!add(GEN_URI, uri)) return fail(SecurityStatus::Param, "subject alternative name");
        X509_EXTENSION* san = X509V3_EXT_i2d(NID_subject_alt_name, 0, names.get());
        if (!san || !sk_X509_EXTENSION_push(extensions.get(), san)) return fail(SecurityStatus::Param, "subject alternative name");
    }
    // The extensions are encoded into one attribute of the request, so the stack stays ours. With
    // neither usage nor names, no attribute is added.
    if (sk_X509_EXTENSION_num(extensions.get()) > 0 && X509_REQ_add_extensions(request, extensions.get()) != 1)
        return fail(SecurityStatus::Param, "request extensions");
    return {};
}

common::Result<common::Bytes> pkcs10(const DistinguishedName& subject, const RequestParameters& parameters, const PrivateKey& key) {
    ReqPtr request(X509_REQ_new());
    // The version field counts from zero, so 0 stands for version 1 of PKCS #10.
    if (!request || X509_REQ_set_version(request.get(), 0) != 1) return fail(SecurityStatus::Allocate, "request");
    // The subject name returned here is the one inside the request, so writeName() fills it in
    // place and there is nothing to set back or free.
    TRY(openssl::writeName(X509_REQ_get_subject_name(request.get()), subject));
    if (X509_REQ_set_pubkey(request.get(), key.native()) != 1) return fail(SecurityStatus::Param, "request key");
    TRY(addRequestExtensions(request.get(), parameters));
    // The challenge is an attribute inside the signed part, so it has to be added before the
    // signature is made.
    if (parameters.challenge &&
        X509_REQ_add1_attr_by_NID(request.get(), NID_pkcs9_challengePassword, MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(parameters.challenge->data()),
                                  static_cast<int>(parameters.challenge->size())) != 1)
        return fail(SecurityStatus::Param, "challenge password");
    // Signing comes last because the signature covers subject, key and attributes, and a later
    // change would make it invalid. Success is the signature's length, hence the test for zero or
    // less.
    if (X509_REQ_sign(request.get(), key.native(), openssl::messageDigest(parameters.signatureDigest)) <= 0)
        return fail(SecurityStatus::Param, "cannot sign the request");
    unsigned char* out = nullptr;
    const int length = i2d_X509_REQ(request.get(), &out);
    if (length <= 0) return fail(SecurityStatus::Param, "cannot encode the request");
    common::Bytes der(out, out + length);
    OPENSSL_free(out);
    return der;
}

// IssuerAndSubject ::= SEQUENCE { issuer Name, subject Name }, the content of a CertPoll.
common::Result<common::Bytes> issuerAndSubject(const Certificate& authority, const DistinguishedName& subject) {
    NamePtr name(X509_NAME_new());
    TRY(openssl::writeName(name.get(), subject));
    const auto der = [](const X509_NAME* n) {
        unsigned char* out = nullptr;
        const int length = i2d_X509_NAME(n, &out);
        common::Bytes bytes(out, out + std::max(length, 0));
        OPENSSL_free(out);
        return bytes;
    };
    // The authority's subject is the issuer of the certificate being asked for, so it goes first,
    // followed by the requested subject.
    common::Bytes body = der(X509_get_subject_name(authority.native()));
    const common::Bytes subjectDer = der(name.get());
    body.insert(body.end(), subjectDer.begin(), subjectDer.end());
    // The tag byte of a DER SEQUENCE. The two names are already complete DER values, so only this
    // header has to be written by hand.
    common::Bytes sequence{0x30};
    // Lengths up to 127 fit in one byte. Longer ones need a byte 0x80 plus the count of length
    // bytes, then the length itself.
    if (body.size() < 0x80) {
        sequence.push_back(static_cast<std::uint8_t>(body.size()));
    } else {
        common::Bytes length;
        // Takes the low byte first and inserts at the front, which leaves the high byte first. A
        // body of 300 bytes, 0x012C, gives 2C, then 01 2C, so the header reads 30 82 01 2C.
        for (std::size_t n = body.size(); n; n >>= 8) length.insert(length.begin(), static_cast<std::uint8_t>(n & 0xff));
        sequence.push_back(static_cast<std::uint8_t>(0x80 | length.size()));
        sequence.insert(sequence.end(), length.begin(), length.end());
    }
    sequence.insert(sequence.end(), body.begin(), body.end());
    return sequence;
}

common::Result<common::Bytes> requestMessage(MessageType type, std::string transactionID, std::span<const std::uint8_t> inner,
                                             const RequestParameters& parameters, const TlsIdentity& temporary,
                                             const std::vector<Certificate>& recipients) {
    // Checked before front() is called below, which is undefined on an empty vector.
    if (recipients.empty()) return fail(SecurityStatus::Param, "no recipient");
    // Only the first recipient can decrypt the request. The full list matters again in
    // verifyReply(), where it names who may have signed the answer.
    TRY_ASSIGN(const common::Bytes enveloped, envelope(inner, recipients.front(), parameters.encryption));
    Attributes attributes{.messageType = type, .transactionID = std::move(transactionID), .senderNonce = randomBytes(kNonceLength)};
    // The outer signature is by the temporary identity, whose certificate travels in the message,
    // and not by the key that is to be certified.
    return signPkiMessage(attributes, enveloped, temporary.certificate, temporary.key, parameters.signatureDigest);
}

}  // namespace

common::Result<common::Bytes> envelope(std::span<const std::uint8_t> content, const Certificate& recipient, BulkEncryption encryption) {
    BorrowedStack recipients({recipient});
    auto in = openssl::memoryBio(content);
    // Aes128Cbc selects AES, and every other value of the enumeration falls to triple DES.
    const EVP_CIPHER* cipher = encryption == BulkEncryption::Aes128Cbc ? EVP_aes_128_cbc() : EVP_des_ede3_cbc();
    // PKCS7_BINARY keeps the content byte for byte. Without it OpenSSL treats it as text and
    // rewrites line endings, which would damage DER.
    Pkcs7Ptr p7(PKCS7_encrypt(recipients.stack, in.get(), cipher, PKCS7_BINARY));
    if (!p7) return fail(SecurityStatus::Param, "cannot envelope the message");
    return encode(p7.get());
}

common::Result<common::Bytes> openEnvelope(std::span<const std::uint8_t> der, const Certificate& certificate, const PrivateKey& key) {
    Pkcs7Ptr p7 = decode(der);
    // The type is checked first, so a signed or plain message is refused with its own error
    // instead of failing in the decryption.
    if (!p7 || !PKCS7_type_is_enveloped(p7.get())) return fail(SecurityStatus::Decode, "not PKCS #7 enveloped data");
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    // The certificate serves to find the recipient entry that was encrypted for this key, so the
    // two must belong together.
    if (PKCS7_decrypt(p7.get(), key.native(), certificate.native(), out.get(), PKCS7_BINARY) != 1)
        return fail(SecurityStatus::Decode, "cannot open the enveloped data");
    return openssl::bioContents(out.get());
}

common::Result<common::Bytes> certificatesOnlyMessage(const std::vector<Certificate>& certificates) {
    Pkcs7Ptr p7(PKCS7_new());
    // The message is signed data with no signer in it, used purely as a container for
    // certificates.
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
        return fail(SecurityStatus::Allocate, "certificates-only message");
    // PKCS7_add_certificate takes a reference of its own, so the caller's certificates stay valid
    // and stay theirs.
    for (const Certificate& certificate : certificates)
        if (PKCS7_add_certificate(p7.get(), certificate.native()) != 1) return fail(SecurityStatus::Allocate, "certificates-only message");
    // Drops the empty inner content, leaving only its type in the encoding.
    PKCS7_set_detached(p7.get(), 1);
    return encode(p7.get());
}

common::Result<std::vector<Certificate>> certificatesOfCertificatesOnlyMessage(std::span<const std::uint8_t> der) {
    Pkcs7Ptr p7 = decode(der);
    // The member d is a union, so d.sign may be read only after the type has been found to be
    // signed data.
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign) return fail(SecurityStatus::Decode, "not a certificates-only message");
    // A signer would make this an ordinary signed message, whose signature nobody here would
    // check, so it is refused.
    if (sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info) > 0) return fail(SecurityStatus::Decode, "a certificates-only message has no signer");
    std::vector<Certificate> certificates;
    // Keeps the order of the message. If the certificate field is absent the count is -1, the loop
    // does not run and the empty check below reports it.
    for (int i = 0; i < sk_X509_num(p7->d.sign->cert); ++i) certificates.push_back(Certificate::fromNative(sk_X509_value(p7->d.sign->cert, i)));
    if (certificates.empty()) return fail(SecurityStatus::Decode, "a certificates-only message without certificates");
    return certificates;
}

common::Result<common::Bytes> signPkiMessage(const Attributes& attributes, std::span<const std::uint8_t> content, const Certificate& signer,
                                             const PrivateKey& key, DigestAlgorithm digest) {
    Pkcs7Ptr p7(PKCS7_new());
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_signed) != 1 || PKCS7_content_new(p7.get(), NID_pkcs7_data) != 1)
        return fail(SecurityStatus::Allocate, "pkiMessage");
    // The signer info belongs to the message, so it is filled in below but not freed.
    PKCS7_SIGNER_INFO* info = PKCS7_add_signature(p7.get(), signer.native(), key.native(), openssl::messageDigest(digest));
    if (!info || PKCS7_add_certificate(p7.get(), signer.native()) != 1) return fail(SecurityStatus::Param, "pkiMessage signer");
    const Nids& n = nids();
    // Attributes must all be in place before PKCS7_dataFinal, since with signed attributes the
    // signature is made over them. The content type is required as soon as there are any, and the
    // digest of the content is added by OpenSSL. The && chain stops at the first attribute that
    // fails.
    bool added = PKCS7_add_signed_attribute(info, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) == 1 &&
                 addText(info, n.messageType, std::to_string(static_cast<int>(attributes.messageType))) &&
                 addText(info, n.transactionID, attributes.transactionID) &&
                 addString(info, n.senderNonce, V_ASN1_OCTET_STRING, attributes.senderNonce);
    // The three optional attributes belong to replies. requestMessage() leaves them unset, so a
    // request carries only the ones above.
    if (added && attributes.recipientNonce) added = addString(info, n.recipientNonce, V_ASN1_OCTET_STRING, *attributes.recipientNonce);
    if (added && attributes.pkiStatus) added = addText(info, n.pkiStatus, std::to_string(static_cast<int>(*attributes.pkiStatus)));
    if (added && attributes.failInfo) added = addText(info, n.failInfo, std::to_string(*attributes.failInfo));
    if (!added) return fail(SecurityStatus::Param, "pkiMessage attributes");
    // Returns a chain of BIOs that hashes what is written while storing it. The content therefore
    // has to be written and flushed before PKCS7_dataFinal takes the digest and signs.
    openssl::BioPtr data(PKCS7_dataInit(p7.get(), nullptr));
    // Empty content is allowed: verifyReply() looks at the content of a reply only when its status
    // is Success.
    if (!data || (!content.empty() && BIO_write(data.get(), content.data(), static_cast<int>(content.size())) != static_cast<int>(content.size())) ||
        BIO_flush(data.get()) != 1 || PKCS7_dataFinal(p7.get(), data.get()) != 1)
        return fail(SecurityStatus::Param, "cannot sign the pkiMessage");
    return encode(p7.get());
}

common::Result<PkiMessage> readPkiMessage(std::span<const std::uint8_t> der, const std::vector<Certificate>& signers) {
    Pkcs7Ptr p7 = decode(der);
    if (!p7 || !PKCS7_type_is_signed(p7.get())) return fail(SecurityStatus::Decode, "not a pkiMessage");
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    // With exactly one signer, the attributes read from entry 0 further down are those of the
    // signature that was verified.
    if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return fail(SecurityStatus::Decode, "a pkiMessage has one signer");
    BorrowedStack allowed(signers);
    // PKCS7_NOVERIFY skips the certificate chain but not the signature. When signers are given,
    // PKCS7_NOINTERN limits the search to them, so a certificate inside the message cannot stand
    // in. With an empty list the message's own certificate is used, which shows that the message
    // fits that certificate and not whose it is.
    const int flags = PKCS7_NOVERIFY | PKCS7_BINARY | (signers.empty() ? 0 : PKCS7_NOINTERN);
    openssl::BioPtr out(BIO_new(BIO_s_mem()));
    if (PKCS7_verify(p7.get(), allowed.stack, nullptr, nullptr, out.get(), flags) != 1)
        return fail(SecurityStatus::Decode, "the pkiMessage's signature does not verify");
    // The stack returned is new but its certificates are borrowed, so it is freed with
    // sk_X509_free, and only after fromNative has read the certificate.
    STACK_OF(X509)* found = PKCS7_get0_signers(p7.get(), allowed.stack, flags);
    if (!found || sk_X509_num(found) != 1) {
        sk_X509_free(found);
        return fail(SecurityStatus::Decode, "no pkiMessage signer");
    }
    PkiMessage message{.attributes = {}, .content = openssl::bioContents(out.get()), .signer = Certificate::fromNative(sk_X509_value(found, 0))};
    sk_X509_free(found);
    PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(infos, 0);
    const Nids& n = nids();
    const auto type = attributeNumber(info, n.messageType);
    auto transaction = attributeText(info, n.transactionID);
    auto nonce = attributeBytes(info, n.senderNonce, V_ASN1_OCTET_STRING);
    // Type, transaction and senderNonce are mandatory in each message. The attributes read after
    // this may be missing and then stay empty, which is left to the caller to judge.
    if (!type || !transaction || !nonce) return fail(SecurityStatus::Decode, "a pkiMessage without its attributes");
    message.attributes.messageType = static_cast<MessageType>(*type);
    message.attributes.transactionID = std::move(*transaction);
    message.attributes.senderNonce = std::move(*nonce);
    message.attributes.recipientNonce = attributeBytes(info, n.recipientNonce, V_ASN1_OCTET_STRING);
    // The number is cast without a check against the enumeration, so users of pkiStatus must
    // handle unknown values, as verifyReply() does in its default case.
    if (auto status = attributeNumber(info, n.pkiStatus)) message.attributes.pkiStatus = static_cast<PkiStatus>(*status);
    message.attributes.failInfo = attributeNumber(info, n.failInfo);
    return message;
}

bool matchesFingerprint(const Certificate& certificate, std::span<const std::uint8_t> fingerprint) {
    DigestAlgorithm algorithm;
    // The length alone tells which digest the fingerprint was made with: 16 bytes for MD5, 20 for
    // SHA-1, 32 for SHA-256. Any other length, including an empty one, matches nothing.
    switch (fingerprint.size()) {
    case 16: algorithm = DigestAlgorithm::Md5; break;
    case 20: algorithm = DigestAlgorithm::Sha1; break;
    case 32: algorithm = DigestAlgorithm::Sha256; break;
    default: return false;
    }
    const common::Bytes computed = digest(algorithm, certificate.toDer());
    return std::equal(computed.begin(), computed.end(), fingerprint.begin(), fingerprint.end());
}

common::Result<RaCertificates> validateCACertMessage(const std::vector<Certificate>& certificates, const std::optional<common::Bytes>& fingerprint) {
    // Points into the caller's vector, which is not changed here, so the pointers hold until the
    // function returns. Without a fingerprint every CA certificate in the list counts as an
    // authority.
    std::vector<const Certificate*> authorities;
    for (const Certificate& certificate : certificates)
        if (certificate.isCertificateAuthority() && (!fingerprint || matchesFingerprint(certificate, *fingerprint))) authorities.push_back(&certificate);
    if (authorities.empty()) return fail(SecurityStatus::TlsCertificateChainInvalid, "no CA certificate matches the fingerprint");
    const auto issuedByAuthority = [&](const Certificate& certificate) {
        for (const Certificate* authority : authorities) {
            auto key = authority->publicKey();
            // X509_check_issued compares names and key identifiers but no signature, so
            // X509_verify with the authority's key is needed as well. Either one alone would
            // accept too much or depend on the wrong issuer.
            if (key && X509_check_issued(authority->native(), certificate.native()) == X509_V_OK && X509_verify(certificate.native(), key->native()) == 1)
                return true;
        }
        return false;
    };
    RaCertificates ra;
    for (const Certificate& certificate : certificates) {
        // CA certificates are not candidates for the two roles, and neither is a certificate that
        // no accepted authority has signed.
        if (certificate.isCertificateAuthority() || !issuedByAuthority(certificate)) continue;
        const std::optional<std::uint32_t> usage = certificate.keyUsage();
        // A certificate without the key usage extension is not restricted, so it counts as fit for
        // both signing and encryption.
        const bool signs = !usage || (*usage & kKeyUsageDigitalSignature);
        const bool encrypts = !usage || (*usage & kKeyUsageKeyEncipherment);
        // The first certificate found for a role keeps it. One that can do both is stored as
        // signing only, so a message with a single dual-purpose certificate returns signing set
        // and encryption empty, and the caller must allow for that.
        if (signs && !encrypts && !ra.signing) ra.signing = certificate;
        else if (encrypts && !signs && !ra.encryption) ra.encryption = certificate;
        else if (signs && encrypts && !ra.signing) ra.signing = certificate;
    }
    return ra;
}

common::Result<TlsIdentity> createTemporaryIdentity(const PrivateKey& key, const DistinguishedName& subject) {
    const common::Date now = common::now();
    CertificateProfile profile;
    profile.subject = subject.empty() ? DistinguishedName{{"CN", "SCEP temporary identity"}} : subject;
    // Starts 300 seconds in the past, so a peer whose clock is up to five minutes behind already
    // finds it valid. It ends seven days, or 604800 seconds, from now.
    profile.notBefore = common::Date{now.seconds - 300};
    profile.notAfter = common::Date{now.seconds + 7 * 24 * 3600};
    // Both usages are needed: the identity signs the request, and the certificate in the reply is
    // encrypted to it.
    profile.keyUsage = kKeyUsageDigitalSignature | kKeyUsageKeyEncipherment;
    TRY_ASSIGN(Certificate certificate, Certificate::createSelfSigned(profile, key));
    return TlsIdentity{.certificate = std::move(certificate), .key = key, .intermediates = {}};
}

common::Result<common::Bytes> generateCertificateRequest(const DistinguishedName& subject, const RequestParameters& parameters,
                                                         const PrivateKey& key, const TlsIdentity& temporary,
                                                         const std::vector<Certificate>& recipients) {
    // Two keys are at work: `key` signs the inner request and is the one to be certified, while
    // the temporary identity signs the message around it.
    TRY_ASSIGN(const common::Bytes request, pkcs10(subject, parameters, key));
    TRY_ASSIGN(std::string transactionID, transactionIDOf(key));
    return requestMessage(MessageType::PKCSReq, std::move(transactionID), request, parameters, temporary, recipients);
}

common::Result<common::Bytes> getCertInitial(const Certificate& authority, const DistinguishedName& subject,
                                             const common::Dictionary& pendingDetails, const RequestParameters& parameters,
                                             const TlsIdentity& temporary, const std::vector<Certificate>& recipients) {
    // The dictionary is the one verifyReply() attaches to its Pending error. Taking the identifier
    // from there, and not computing it again, ties the poll to the transaction the authority
    // named.
    auto it = pendingDetails.find(std::string(kTransactionIDKey));
    if (it == pendingDetails.end() || !it->second.string()) return fail(SecurityStatus::Param, "no pending transaction");
    TRY_ASSIGN(const common::Bytes content, issuerAndSubject(authority, subject));
    return requestMessage(MessageType::CertPoll, *it->second.string(), content, parameters, temporary, recipients);
}

common::Result<std::vector<Certificate>> verifyReply(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                                                     const std::vector<Certificate>& recipients, const TlsIdentity& temporary) {
    // Our own request is parsed again to recover its transaction and nonce. The temporary identity
    // must therefore be the one that signed it.
    TRY_ASSIGN(const PkiMessage sent, readPkiMessage(request, {temporary.certificate}));
    TRY_ASSIGN(const PkiMessage answer, readPkiMessage(reply, recipients));
    const Attributes& a = answer.attributes;
    // The nonce ties the reply to this very request, where the transaction alone would also fit an
    // earlier attempt with the same key. A reply without a recipientNonce compares unequal and is
    // refused.
    if (a.messageType != MessageType::CertRep || a.transactionID != sent.attributes.transactionID ||
        a.recipientNonce != sent.attributes.senderNonce || !a.pkiStatus)
        return fail(SecurityStatus::Decode, "a reply to another request");
    switch (*a.pkiStatus) {
    case PkiStatus::Pending:
        // Pending is reported as an error whose dictionary holds the transaction identifier, ready
        // to be passed to getCertInitial() as pendingDetails.
        return common::Unexpected(common::Error(std::string(kPendingErrorDomain), 3,
                                                common::Dictionary{{std::string(kTransactionIDKey), common::Value(a.transactionID)}}));
    case PkiStatus::Failure:
        // The authority's failInfo becomes the error code, and 2 is used when it sent none.
        return common::Unexpected(common::Error(std::string(kFailureErrorDomain), a.failInfo.value_or(2), std::string("the authority refused the request")));
    case PkiStatus::Success: break;
    default: return fail(SecurityStatus::Decode, "an unknown pkiStatus");
    }
    // Reached only for Success. The content is encrypted to the temporary certificate, and inside
    // it is a certificates-only message with the issued certificate.
    TRY_ASSIGN(const common::Bytes inner, openEnvelope(answer.content, temporary.certificate, temporary.key));
    return certificatesOfCertificatesOnlyMessage(inner);
}

common::Result<CertificateRequest> readCertificateRequest(std::span<const std::uint8_t> der) {
    const unsigned char* in = der.data();
    ReqPtr request(d2i_X509_REQ(nullptr, &in, static_cast<long>(der.size())));
    if (!request) return fail(SecurityStatus::Decode, "not a PKCS #10 request");
    openssl::PkeyPtr key(X509_REQ_get_pubkey(request.get()));
    // The request is checked with the key it contains, which shows that the sender holds the
    // matching private key. It says nothing about who the sender is.
    if (!key || X509_REQ_verify(request.get(), key.get()) != 1) return fail(SecurityStatus::Decode, "the request's signature does not verify");
    CertificateRequest out{.subject = openssl::readName(X509_REQ_get_subject_name(request.get())), .publicKey = PublicKey(openssl::share(std::move(key)))};
    // The -1 starts the search at the first attribute, and a negative result means there is no
    // challenge.
    const int at = X509_REQ_get_attr_by_NID(request.get(), NID_pkcs9_challengePassword, -1);
    if (at >= 0) {
        ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(X509_REQ_get_attr(request.get(), at), 0);
        // A challenge of another string type is treated as absent, and the request is still
        // accepted.
        if (value && (value->type == V_ASN1_UTF8STRING || value->type == V_ASN1_PRINTABLESTRING)) {
            const ASN1_STRING* text = value->value.asn1_string;
            out.challenge = std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(text)), static_cast<std::size_t>(ASN1_STRING_length(text)));
        }
    }
    const auto freeExtensions = [](STACK_OF(X509_EXTENSION) * stack) { sk_X509_EXTENSION_pop_free(stack, X509_EXTENSION_free); };
    // Returns a new stack that we own, or null when the request has no extensions, which the loop
    // condition allows for.
    std::unique_ptr<STACK_OF(X509_EXTENSION), decltype(freeExtensions)> extensions(X509_REQ_get_extensions(request.get()), freeExtensions);
    for (int i = 0; extensions && i < sk_X509_EXTENSION_num(extensions.get()); ++i) {
        X509_EXTENSION* extension = sk_X509_EXTENSION_value(extensions.get(), i);
        const int nid = OBJ_obj2nid(X509_EXTENSION_get_object(extension));
        if (nid == NID_key_usage) {
            std::unique_ptr<ASN1_BIT_STRING, openssl::Deleter<ASN1_BIT_STRING_free>> bits(static_cast<ASN1_BIT_STRING*>(X509V3_EXT_d2i(extension)));
            std::uint32_t usage = 0;
            // The reverse of addRequestExtensions(): bit n of the BIT STRING sets 1 << n, so the
            // byte 0xA0, bits 0 and 2, gives 1 + 4 = 5.
            for (int bit = 0; bits && bit < 9; ++bit)
                if (ASN1_BIT_STRING_get_bit(bits.get(), bit)) usage |= 1u << bit;
            out.keyUsage = usage;
        } else if (nid == NID_subject_alt_name) {
            std::unique_ptr<GENERAL_NAMES, openssl::Deleter<GENERAL_NAMES_free>> names(static_cast<GENERAL_NAMES*>(X509V3_EXT_d2i(extension)));
            for (int j = 0; names && j < sk_GENERAL_NAME_num(names.get()); ++j) {
                int type = 0;
                // The value is borrowed from the name and its real type depends on `type`, so it
                // is read as a string only for DNS names. Names of other kinds are passed over.
                auto* value = static_cast<ASN1_STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), j), &type));
                if (type == GEN_DNS && value)
                    out.dnsNames.emplace_back(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<std::size_t>(ASN1_STRING_length(value)));
            }
        }
    }
    return out;
}

}  // namespace platform::security::scep
