#include "platform/security/Certificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>
#include <ctime>

#include "common/core/Time.h"
#include "platform/security/OpenSsl.h"

namespace platform::security {

namespace {

using openssl::fail;

std::shared_ptr<X509> share(X509* cert) { return std::shared_ptr<X509>(cert, X509_free); }

std::time_t toTimeT(common::Date date) { return static_cast<std::time_t>(common::unixFromDate(date)); }

common::Date fromAsn1Time(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return {};
    return common::dateFromUnix(static_cast<double>(timegm(&tm)));
}

}  // namespace

namespace openssl {

DistinguishedName readName(const X509_NAME* name) {
    DistinguishedName out;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        int nid = OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry));
        const char* field = nid == NID_undef ? nullptr : OBJ_nid2sn(nid);
        unsigned char* utf8 = nullptr;
        int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
        if (length < 0) continue;
        out.push_back({field ? field : "", std::string(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length))});
        OPENSSL_free(utf8);
    }
    return out;
}

common::Result<void> writeName(X509_NAME* name, const DistinguishedName& entries) {
    for (const NameEntry& e : entries) {
        if (X509_NAME_add_entry_by_txt(name, e.field.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(e.value.data()),
                                       static_cast<int>(e.value.size()), -1, 0) != 1)
            return fail(SecurityStatus::Param, "name field " + e.field);
    }
    return {};
}

}  // namespace openssl

namespace {

using openssl::readName;
using openssl::writeName;

// Extensions whose value this file spells itself, never from outside input.
common::Result<void> addConfExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
    openssl::X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str()));
    if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return fail(SecurityStatus::Param, "certificate extension");
    return {};
}

std::string keyUsageText(std::uint32_t bits) {
    static constexpr std::pair<std::uint32_t, const char*> kNames[] = {
        {kKeyUsageDigitalSignature, "digitalSignature"}, {kKeyUsageKeyEncipherment, "keyEncipherment"},
        {kKeyUsageKeyAgreement, "keyAgreement"},         {kKeyUsageKeyCertSign, "keyCertSign"},
        {kKeyUsageCrlSign, "cRLSign"}};
    std::string text = "critical";
    for (auto [bit, name] : kNames)
        if (bits & bit) text += std::string(",") + name;
    return text;
}

common::Result<void> addSubjectAltNames(X509* cert, const std::vector<std::string>& names) {
    std::unique_ptr<GENERAL_NAMES, decltype([](GENERAL_NAMES* g) { GENERAL_NAMES_free(g); })> list(
        sk_GENERAL_NAME_new_null());
    for (const std::string& name : names) {
        GENERAL_NAME* entry = GENERAL_NAME_new();
        if (ASN1_OCTET_STRING* ip = a2i_IPADDRESS(name.c_str())) {
            GENERAL_NAME_set0_value(entry, GEN_IPADD, ip);
        } else if (name.find('@') != std::string::npos) {
            ASN1_IA5STRING* mail = ASN1_IA5STRING_new();
            ASN1_STRING_set(mail, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry, GEN_EMAIL, mail);
        } else {
            ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
            ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()));
            GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
        }
        sk_GENERAL_NAME_push(list.get(), entry);
    }
    ERR_clear_error();  // a2i_IPADDRESS leaves an error for every DNS name
    if (X509_add1_ext_i2d(cert, NID_subject_alt_name, list.get(), 0, X509V3_ADD_DEFAULT) != 1)
        return fail(SecurityStatus::Param, "subject alternative names");
    return {};
}

common::Result<Certificate> build(const CertificateProfile& profile, const PublicKey& subjectKey,
                                  const Certificate* issuer, const PrivateKey& signingKey) {
    if (profile.notAfter < profile.notBefore)
        return securityFailure(SecurityStatus::Param, "certificate ends before it begins");
    openssl::X509Ptr cert(X509_new());
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), profile.serialNumber) != 1 ||
        !ASN1_TIME_set(X509_getm_notBefore(cert.get()), toTimeT(profile.notBefore)) ||
        !ASN1_TIME_set(X509_getm_notAfter(cert.get()), toTimeT(profile.notAfter)) ||
        X509_set_pubkey(cert.get(), subjectKey.native()) != 1)
        return fail(SecurityStatus::Allocate, "certificate fields");
    TRY(writeName(X509_get_subject_name(cert.get()), profile.subject));
    const X509_NAME* issuerName = issuer ? X509_get_subject_name(issuer->native()) : X509_get_subject_name(cert.get());
    if (X509_set_issuer_name(cert.get(), issuerName) != 1) return fail(SecurityStatus::Allocate, "issuer name");

    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer->native() : cert.get(), cert.get(), nullptr, nullptr, 0);
    std::string constraints = profile.isCertificateAuthority ? "critical,CA:TRUE" : "critical,CA:FALSE";
    if (profile.isCertificateAuthority && profile.pathLength)
        constraints += ",pathlen:" + std::to_string(*profile.pathLength);
    TRY(addConfExtension(cert.get(), &ctx, NID_basic_constraints, constraints));
    if (profile.keyUsage) TRY(addConfExtension(cert.get(), &ctx, NID_key_usage, keyUsageText(profile.keyUsage)));
    if (!profile.extendedKeyUsage.empty()) {
        std::string usages;
        for (ExtendedKeyUsage u : profile.extendedKeyUsage)
            usages += std::string(usages.empty() ? "" : ",") + (u == ExtendedKeyUsage::ServerAuth ? "serverAuth" : "clientAuth");
        TRY(addConfExtension(cert.get(), &ctx, NID_ext_key_usage, usages));
    }
    if (!profile.subjectAltNames.empty()) TRY(addSubjectAltNames(cert.get(), profile.subjectAltNames));
    TRY(addConfExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash"));
    TRY(addConfExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always"));

    if (X509_sign(cert.get(), signingKey.native(), openssl::messageDigest(profile.signatureDigest)) <= 0)
        return fail(SecurityStatus::Param, "signing the certificate");
    return Certificate::fromNative(cert.get());
}

}  // namespace

common::Result<Certificate> Certificate::createSelfSigned(const CertificateProfile& profile, const PrivateKey& key) {
    return build(profile, key.publicKey(), nullptr, key);
}

common::Result<Certificate> Certificate::issue(const CertificateProfile& profile, const PublicKey& subjectKey,
                                               const Certificate& issuer, const PrivateKey& issuerKey) {
    auto issuerPublic = issuer.publicKey();
    if (!issuerPublic || !(*issuerPublic == issuerKey.publicKey()))
        return securityFailure(SecurityStatus::Param, "issuer key does not match the issuer certificate");
    return build(profile, subjectKey, &issuer, issuerKey);
}

common::Result<Certificate> Certificate::fromDer(std::span<const std::uint8_t> der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!cert) return fail(SecurityStatus::Decode, "certificate does not parse");
    return Certificate(share(cert));
}

common::Result<Certificate> Certificate::fromPem(std::span<const std::uint8_t> pem) {
    openssl::BioPtr bio = openssl::memoryBio(pem);
    X509* cert = bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr;
    if (!cert) return fail(SecurityStatus::Decode, "no certificate in PEM text");
    return Certificate(share(cert));
}

common::Result<std::vector<Certificate>> Certificate::allFromPem(std::span<const std::uint8_t> pem) {
    openssl::BioPtr bio = openssl::memoryBio(pem);
    if (!bio) return fail(SecurityStatus::Decode, "cannot read the PEM text");
    std::vector<Certificate> certificates;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) certificates.push_back(Certificate(share(cert)));
    // The loop ends on the first read that fails: at the end of the text that is "no start line".
    const unsigned long last = ERR_peek_last_error();
    ERR_clear_error();
    if (last != 0 && ERR_GET_REASON(last) != PEM_R_NO_START_LINE)
        return fail(SecurityStatus::Decode, "a certificate of the PEM text does not decode");
    return certificates;
}

Certificate Certificate::fromNative(X509* cert) {
    X509_up_ref(cert);
    return Certificate(share(cert));
}

common::Bytes Certificate::toDer() const {
    unsigned char* der = nullptr;
    int length = i2d_X509(cert_.get(), &der);
    if (length <= 0) return {};
    common::Bytes out(der, der + length);
    OPENSSL_free(der);
    return out;
}

common::Bytes Certificate::toPem() const {
    openssl::BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert_.get()) != 1) return {};
    return openssl::bioContents(bio.get());
}

DistinguishedName Certificate::subject() const { return readName(X509_get_subject_name(cert_.get())); }
DistinguishedName Certificate::issuer() const { return readName(X509_get_issuer_name(cert_.get())); }

std::string Certificate::commonName() const {
    for (const NameEntry& e : subject())
        if (e.field == "CN") return e.value;
    return {};
}

std::optional<std::string> Certificate::subjectSummary() const {
    const DistinguishedName name = subject();
    for (const char* field : {"CN", "emailAddress", "O"})
        for (const NameEntry& e : name)
            if (e.field == field && !e.value.empty()) return e.value;
    return std::nullopt;
}

std::vector<std::string> Certificate::emailAddresses() const {
    std::vector<std::string> out;
    const auto add = [&](std::string address) {
        if (!address.empty() && std::find(out.begin(), out.end(), address) == out.end()) out.push_back(std::move(address));
    };
    using Names = std::unique_ptr<GENERAL_NAMES, decltype([](GENERAL_NAMES* g) { GENERAL_NAMES_free(g); })>;
    const Names names(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert_.get(), NID_subject_alt_name, nullptr, nullptr)));
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names.get()); ++i) {
        int type = 0;
        const auto* value = static_cast<const ASN1_IA5STRING*>(GENERAL_NAME_get0_value(sk_GENERAL_NAME_value(names.get(), i), &type));
        if (type == GEN_EMAIL && value)
            add(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)), static_cast<std::size_t>(ASN1_STRING_length(value))));
    }
    for (const NameEntry& e : subject())
        if (e.field == "emailAddress") add(e.value);
    return out;
}

std::vector<std::string> Certificate::organizations() const {
    std::vector<std::string> out;
    for (const NameEntry& e : subject())
        if (e.field == "O") out.push_back(e.value);
    return out;
}

common::Bytes Certificate::serialNumber() const {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert_.get());
    const unsigned char* data = ASN1_STRING_get0_data(serial);
    return common::Bytes(data, data + ASN1_STRING_length(serial));
}

common::Date Certificate::notBefore() const { return fromAsn1Time(X509_get0_notBefore(cert_.get())); }
common::Date Certificate::notAfter() const { return fromAsn1Time(X509_get0_notAfter(cert_.get())); }

bool Certificate::isCertificateAuthority() const { return X509_check_ca(cert_.get()) != 0; }

bool Certificate::isSelfSignedCertificateAuthority() const { return isCertificateAuthority() && X509_self_signed(cert_.get(), 1) == 1; }

std::optional<std::uint32_t> Certificate::keyUsage() const {
    if (!(X509_get_extension_flags(cert_.get()) & EXFLAG_KUSAGE)) return std::nullopt;
    std::uint32_t native = X509_get_key_usage(cert_.get());
    static constexpr std::pair<std::uint32_t, std::uint32_t> kBits[] = {
        {KU_DIGITAL_SIGNATURE, kKeyUsageDigitalSignature}, {KU_KEY_ENCIPHERMENT, kKeyUsageKeyEncipherment},
        {KU_KEY_AGREEMENT, kKeyUsageKeyAgreement},         {KU_KEY_CERT_SIGN, kKeyUsageKeyCertSign},
        {KU_CRL_SIGN, kKeyUsageCrlSign}};
    std::uint32_t bits = 0;
    for (auto [from, to] : kBits)
        if (native & from) bits |= to;
    return bits;
}

common::Result<PublicKey> Certificate::publicKey() const {
    // X509_get0_pubkey borrows; the shared owner takes its own reference.
    EVP_PKEY* key = X509_get0_pubkey(cert_.get());
    if (!key) return fail(SecurityStatus::Unimplemented, "certificate key of an unknown algorithm");
    EVP_PKEY_up_ref(key);
    return PublicKey(std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free));
}

bool operator==(const Certificate& a, const Certificate& b) { return X509_cmp(a.native(), b.native()) == 0; }

}  // namespace platform::security
