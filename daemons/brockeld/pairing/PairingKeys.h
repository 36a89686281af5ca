#pragma once
// The device's pairing key pair: one 2,048-bit RSA key in the keychain (only the private key
// is stored; the public key is derived), made when none exists or when pairing is reset, or
// imported once from the old PEM files. A new key invalidates every device certificate hosts
// hold, so making one destroys all pair records. And the PEM forms of keys and certificates.

#include <optional>
#include <span>
#include <string_view>

#include "common/value/Value.h"
#include "platform/security/Certificate.h"
#include "platform/security/PrivateKey.h"

namespace brockeld {

inline constexpr std::string_view kPairingKeyLabel = "com.tamsor.brockel.pairingkeypair";
inline constexpr std::string_view kPairingKeyAccessGroup = "brockel-identities";
inline constexpr std::string_view kOldPrivateKeyPath = "/private/var/root/Library/Brockel/device_private_key.pem";
inline constexpr std::string_view kOldPublicKeyPath = "/private/var/root/Library/Brockel/device_public_key.pem";
inline constexpr std::string_view kServiceChangedNotification = "com.tamsor.mobile.brockel.SalutelServiceChanged";
inline constexpr int kPairingKeyBits = 2048;

inline constexpr std::string_view kPemPrivateKey = "RSA PRIVATE KEY";
inline constexpr std::string_view kPemPublicKey = "RSA PUBLIC KEY";
inline constexpr std::string_view kPemCertificate = "CERTIFICATE";

// Makes and stores a new key pair; 0, or -1 (the old key kept) when the keychain is not
// available or will not take the new key.
int brockelcrypto_genenerate_keypair(int bits);
// Replaces the stored key in one step; false, the old key kept, when it cannot.
bool store_keypair(const platform::security::PrivateKey& key);
// Makes sure a key exists (or, with force, replaces it); runs synchronously on the key queue.
void _pairing_keypair_worker(bool force);
// PEM "RSA PRIVATE KEY" / "RSA PUBLIC KEY" of the pairing key; none when it cannot be had.
std::optional<common::Bytes> copy_pairing_private_key();
std::optional<common::Bytes> copy_pairing_public_key();

// The bytes between the label's first begin line and the first end line after it.
std::optional<common::Bytes> brockelcrypto_decode_pem(std::span<const std::uint8_t> data, std::string_view label);
// The label's begin line, base64 in lines of 64 separated by CR LF, the end line.
common::Bytes brockelcrypto_encode_pem(std::span<const std::uint8_t> bytes, std::string_view label);
std::optional<platform::security::Certificate> brockelcrypto_certificate_from_pem(std::span<const std::uint8_t> data);
std::optional<platform::security::PrivateKey> brockelcrypto_private_key_from_pem_data(std::span<const std::uint8_t> data);

}  // namespace brockeld
