#include "platform/security/KeychainIdentities.h"

#include "platform/security/Pkcs12.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

namespace {

KeychainItem itemOf(ItemClass itemClass, std::string label, std::string accessGroup, common::Bytes data) {
    KeychainItem item;
    item.itemClass = itemClass;
    item.label = std::move(label);
    item.accessGroup = std::move(accessGroup);
    // Certificates and identities serve daemons before the first unlock (network joins, say).
    item.accessibility = Accessibility::AlwaysThisDeviceOnly;
    item.data = std::move(data);
    return item;
}

}  // namespace

KeychainItem certificateItem(const Certificate& certificate, std::string label, std::string accessGroup) {
    return itemOf(ItemClass::Certificate, std::move(label), std::move(accessGroup), certificate.toDer());
}

common::Result<KeychainItem> identityItem(const TlsIdentity& identity, std::string label, std::string accessGroup) {
    // The archive's own password adds nothing: the keychain seals the item's data.
    TRY_ASSIGN(common::Bytes archive, exportPkcs12(identity, ""));
    return itemOf(ItemClass::Identity, std::move(label), std::move(accessGroup), std::move(archive));
}

common::Result<Certificate> certificateOfItem(const KeychainItem& item) {
    if (item.itemClass == ItemClass::Identity) {
        TRY_ASSIGN(TlsIdentity identity, identityOfItem(item));
        return identity.certificate;
    }
    if (item.itemClass != ItemClass::Certificate) return securityFailure(SecurityStatus::Decode, "the item holds no certificate");
    return Certificate::fromDer(item.data);
}

common::Result<TlsIdentity> identityOfItem(const KeychainItem& item) {
    if (item.itemClass != ItemClass::Identity) return securityFailure(SecurityStatus::Decode, "the item holds no identity");
    TRY_ASSIGN(auto identities, importPkcs12(item.data, ""));
    if (identities.size() != 1) return securityFailure(SecurityStatus::Decode, "the item holds no single identity");
    return std::move(identities.front());
}

}  // namespace platform::security
