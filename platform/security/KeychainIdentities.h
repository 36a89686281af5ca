#pragma once
// Certificates and identities as keychain items: a certificate item holds the certificate's DER,
// an identity item the certificate with its private key and chain as an archive sealed like every
// secret. Neither secret ever leaves the item's data.

#include <string>

#include "common/core/Result.h"
#include "platform/security/KeychainItem.h"
#include "platform/security/TlsStream.h"

namespace platform::security {

KeychainItem certificateItem(const Certificate& certificate, std::string label, std::string accessGroup);
common::Result<KeychainItem> identityItem(const TlsIdentity& identity, std::string label, std::string accessGroup);

// Decode fails for an item of another class or bytes that do not decode.
common::Result<Certificate> certificateOfItem(const KeychainItem& item);
common::Result<TlsIdentity> identityOfItem(const KeychainItem& item);

}  // namespace platform::security
