#pragma once
// What a successful signature validation found about an executable: signer, signing
// identifier, entitlements, ad hoc or not. Immutable. The container manager keeps its
// dictionary form per bundle identifier and hands it back unchanged.

#include <optional>
#include <string>

#include "common/value/Value.h"

namespace kestor {

class KXCodeSigningInfo {
public:
    KXCodeSigningInfo(std::optional<std::string> signerIdentity, std::optional<std::string> signerOrganization,
                      std::optional<std::string> codeInfoIdentifier, std::optional<common::Dictionary> entitlements, bool isAdHocSigned)
        : isAdHocSigned_(isAdHocSigned), signerIdentity_(std::move(signerIdentity)), signerOrganization_(std::move(signerOrganization)),
          codeInfoIdentifier_(std::move(codeInfoIdentifier)), entitlements_(std::move(entitlements)) {}
    // None (logged) for anything but a dictionary; values of another type read as absent.
    static std::optional<KXCodeSigningInfo> initWithDictionaryRepresentation(const common::Value* representation);

    bool isAdHocSigned() const { return isAdHocSigned_; }
    const std::optional<std::string>& signerIdentity() const { return signerIdentity_; }
    const std::optional<std::string>& signerOrganization() const { return signerOrganization_; }
    const std::optional<std::string>& codeInfoIdentifier() const { return codeInfoIdentifier_; }
    const std::optional<common::Dictionary>& entitlements() const { return entitlements_; }
    // "com.tamsor.Hollet.Entitlements", "SignerIdentity", "SignerOrganization",
    // "CodeInfoIdentifier" when set, "AdHocSigned" always.
    common::Dictionary dictionaryRepresentation() const;

    friend bool operator==(const KXCodeSigningInfo&, const KXCodeSigningInfo&) = default;

private:
    bool isAdHocSigned_;
    std::optional<std::string> signerIdentity_, signerOrganization_, codeInfoIdentifier_;
    std::optional<common::Dictionary> entitlements_;
};

}  // namespace kestor
