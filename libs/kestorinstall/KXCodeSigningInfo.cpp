/*
 * Converts signing information to and from a dictionary, with the same keys in both directions, so
 * that a stored form can be turned back into an object. Reading is lenient about single fields and
 * fails only when the whole input is missing or is not a dictionary.
 */
#include "libs/kestorinstall/KXCodeSigningInfo.h"

#include "libs/kestorinstall/KXHelpers.h"
#include "libs/kestorinstall/KXLog.h"

namespace kestor {

namespace {

constexpr const char* kEntitlementsKey = "com.tamsor.Hollet.Entitlements";

// A missing key and a value that is not a string both give nullopt, so the caller cannot tell them
// apart.
std::optional<std::string> stringAt(const common::Value& d, const char* key) {
    const common::Value* v = d.find(key);
    return v && v->string() ? std::optional<std::string>(*v->string()) : std::nullopt;
}

}  // namespace

std::optional<KXCodeSigningInfo> KXCodeSigningInfo::initWithDictionaryRepresentation(const common::Value* representation) {
    if (!representation || !representation->dictionary()) {
        KX_LOG(kKXLogError, "Dictionary parameter was nil or not a dictionary");
        return std::nullopt;
    }
    const common::Value* entitlements = representation->find(kEntitlementsKey);
    return KXCodeSigningInfo(stringAt(*representation, "SignerIdentity"), stringAt(*representation, "SignerOrganization"),
                             stringAt(*representation, "CodeInfoIdentifier"),
                             entitlements && entitlements->dictionary() ? std::optional<common::Dictionary>(*entitlements->dictionary()) : std::nullopt,
                             KXBooleanValue(representation->find("AdHocSigned"), false));
}

common::Dictionary KXCodeSigningInfo::dictionaryRepresentation() const {
    common::Dictionary out;
    // An unset field leaves its key out, so that an absent identity and an empty string stay
    // different when read back.
    if (entitlements_) out[kEntitlementsKey] = common::Value(*entitlements_);
    if (signerIdentity_) out["SignerIdentity"] = common::Value(*signerIdentity_);
    if (signerOrganization_) out["SignerOrganization"] = common::Value(*signerOrganization_);
    if (codeInfoIdentifier_) out["CodeInfoIdentifier"] = common::Value(*codeInfoIdentifier_);
    out["AdHocSigned"] = common::Value(isAdHocSigned_);
    return out;
}

}  // namespace kestor
