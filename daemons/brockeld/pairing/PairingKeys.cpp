#include "daemons/brockeld/pairing/PairingKeys.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "daemons/brockeld/pairing/PairRecords.h"
#include "daemons/brockeld/pairing/PairingEnvironment.h"
#include "platform/dispatch/Queue.h"
#include "platform/security/SecurityStatus.h"

namespace brockeld {

namespace {

namespace sec = platform::security;

constexpr std::int32_t kItemNotFound = static_cast<std::int32_t>(sec::SecurityStatus::ItemNotFound);
constexpr std::int32_t kNotAvailable = static_cast<std::int32_t>(sec::SecurityStatus::NotAvailable);
constexpr std::size_t kPemLineLength = 64;
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

sec::KeychainQuery keyQuery() {
    sec::KeychainQuery query;
    query.itemClass = sec::ItemClass::Key;
    query.accessGroup = std::string(kPairingKeyAccessGroup);
    query.label = std::string(kPairingKeyLabel);
    return query;
}

std::int32_t statusOf(const common::Error& error) {
    return static_cast<std::int32_t>(sec::securityStatusOf(error).value_or(sec::SecurityStatus::Param));
}

// The stored private key, or the keychain's status.
common::Result<sec::PrivateKey> queryKey(std::int32_t* status) {
    common::Result<sec::KeychainItem> item = sec::securityFailure(sec::SecurityStatus::NotAvailable, "no keychain");
    with_pairing_keychain([&](sec::Keychain* keychain) {
        if (keychain) item = keychain->copyFirst(keyQuery());
    });
    if (!item) {
        *status = statusOf(item.error());
        return common::Unexpected(item.error());
    }
    *status = 0;
    return sec::PrivateKey::fromDer(item->data);
}

platform::Queue keyQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockel.pair");
    return queue;
}

void deleteOldKeyFiles() {
    for (auto path : {kOldPrivateKeyPath, kOldPublicKeyPath}) {
        std::error_code error;
        const auto host = common::fs::hostPath(path);
        if (!std::filesystem::remove(host, error) && error)
            brockel_log_as("_check_keypair", "Failed to delete %s: %s", host.string(), error.message());
    }
}

// The key left in the old file form, stored in the keychain; false when there is none to take.
bool importOldKey() {
    const auto path = common::fs::hostPath(kOldPrivateKeyPath);
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, error))) return false;
    auto bytes = common::fs::readFile(path, 0xffffffffu);
    if (!bytes) {
        brockel_log_as("_check_keypair", "Failed to read bytes: %s", bytes.error().description());
        return false;
    }
    auto key = brockelcrypto_private_key_from_pem_data(*bytes);
    if (!key) {
        brockel_log_as("_check_keypair", "Failed to create key.");
        return false;
    }
    if (!store_keypair(*key)) {
        brockel_log_as("_check_keypair", "Failed to store key pair.");
        return false;
    }
    pairing_post(kServiceChangedNotification);
    // Only once the key is stored: a failed import keeps the files for the next attempt.
    deleteOldKeyFiles();
    return true;
}

void _check_keypair(bool force) {
    std::int32_t status = 0;
    (void)queryKey(&status);
    bool present = true;
    // Only the keychain saying the item does not exist makes a new key: any other failure
    // would destroy every pairing for a keychain that may work again later.
    if (status == kItemNotFound) present = importOldKey();
    if (present && !force) return;
    if (brockelcrypto_genenerate_keypair(kPairingKeyBits) != 0) {
        brockel_log_as("_check_keypair", "Failed to generate keypair.");
        return;
    }
    deleteOldKeyFiles();
    brockel_log_as("_check_keypair", "Destroying old pair records.");
    destroy_all_pair_records(false);
}

std::optional<common::Bytes> copyKeyPem(bool publicHalf) {
    std::int32_t status = 0;
    auto key = queryKey(&status);
    if (!key) {
        brockel_log_as(publicHalf ? "copy_pairing_public_key" : "copy_pairing_private_key",
                       "Failed to retrieve private key from keychain: %d", status);
        // Only a key the keychain says is gone is replaced (which costs every pairing); any
        // other failure answers none and keeps them. The worker asks again on its queue, so
        // copies that fail together make one key, not one each.
        if (status != kItemNotFound) return std::nullopt;
        _pairing_keypair_worker(false);
        key = queryKey(&status);
        if (!key) return std::nullopt;
    }
    auto der = publicHalf ? key->publicKey().toDer() : key->toDer();
    if (!der) {
        brockel_log_as(publicHalf ? "copy_pairing_public_key" : "copy_pairing_private_key",
                       "%s", publicHalf ? "Failed to create PEM from public key data." : "Failed to create PEM from private key data.");
        return std::nullopt;
    }
    return brockelcrypto_encode_pem(*der, publicHalf ? kPemPublicKey : kPemPrivateKey);
}

std::string beginLine(std::string_view label) { return "-----BEGIN " + std::string(label) + "-----\n"; }
std::string endLine(std::string_view label) { return "\n-----END " + std::string(label) + "-----\n"; }

}  // namespace

bool store_keypair(const sec::PrivateKey& key) {
    auto der = key.toDer();
    if (!der) return false;
    bool stored = false;
    with_pairing_keychain([&](sec::Keychain* keychain) {
        if (!keychain) {
            brockel_log_as("store_keypair", "SecItemAdd failed: %d", kNotAvailable);
            return;
        }
        // Replaced in place: a key deleted before its successor is added could be lost between
        // the two, and every pairing with it.
        sec::KeychainChanges changes;
        changes.accessibility = sec::Accessibility::AlwaysThisDeviceOnly;
        changes.data = *der;
        auto replaced = keychain->update(keyQuery(), changes);
        if (replaced) {
            stored = true;
            return;
        }
        if (statusOf(replaced.error()) != kItemNotFound) {
            brockel_log_as("store_keypair", "SecItemUpdate failed: %d", statusOf(replaced.error()));
            return;
        }
        sec::KeychainItem item;
        item.itemClass = sec::ItemClass::Key;
        item.accessGroup = std::string(kPairingKeyAccessGroup);
        item.label = std::string(kPairingKeyLabel);
        item.accessibility = sec::Accessibility::AlwaysThisDeviceOnly;
        item.keyType = sec::KeyType::Rsa;
        item.keySizeInBits = key.sizeInBits();
        item.data = std::move(*der);
        if (auto added = keychain->add(item); !added) {
            brockel_log_as("store_keypair", "SecItemAdd failed: %d", statusOf(added.error()));
            return;
        }
        stored = true;
    });
    return stored;
}

int brockelcrypto_genenerate_keypair(int bits) {
    bool available = true;
    with_pairing_keychain([&](sec::Keychain* keychain) { available = keychain != nullptr; });
    if (!available) {
        brockel_log("keychain not available - no generation attempted");
        return -1;
    }
    auto key = sec::PrivateKey::generateRsa(bits);
    if (!key) {
        brockel_log("secResult from SecKeyGeneratePair was: %d", statusOf(key.error()));
        return -1;
    }
    // The old key stays until the new one is stored; one that cannot be stored is as good as
    // none, so the caller must not drop the pairings.
    if (!store_keypair(*key)) return -1;
    pairing_post(kServiceChangedNotification);
    return 0;
}

void _pairing_keypair_worker(bool force) {
    keyQueue().sync([force] { _check_keypair(force); });
}

std::optional<common::Bytes> copy_pairing_private_key() { return copyKeyPem(false); }
std::optional<common::Bytes> copy_pairing_public_key() { return copyKeyPem(true); }

std::optional<common::Bytes> brockelcrypto_decode_pem(std::span<const std::uint8_t> data, std::string_view label) {
    const std::string begin = beginLine(label), end = endLine(label);
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::size_t beginAt = text.find(begin);
    if (beginAt == std::string_view::npos) return std::nullopt;
    const std::size_t bodyAt = beginAt + begin.size();
    const std::size_t endAt = text.find(end, bodyAt);
    if (endAt == std::string_view::npos) return std::nullopt;
    common::Bytes out;
    std::uint32_t bits = 0;
    int bitCount = 0;
    for (char c : text.substr(bodyAt, endAt - bodyAt)) {
        if (c == '=') break;
        const std::size_t index = kBase64Alphabet.find(c);
        if (index == std::string_view::npos) continue;
        bits = (bits << 6) | static_cast<std::uint32_t>(index);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> bitCount) & 0xff));
        }
    }
    return out;
}

common::Bytes brockelcrypto_encode_pem(std::span<const std::uint8_t> bytes, std::string_view label) {
    std::string base64;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t group = static_cast<std::uint32_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint32_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= bytes[i + 2];
        const std::size_t present = std::min<std::size_t>(3, bytes.size() - i);
        for (std::size_t k = 0; k < 4; ++k)
            base64 += k <= present ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3f] : '=';
    }
    std::string text = beginLine(label);
    for (std::size_t at = 0; at < base64.size(); at += kPemLineLength) {
        if (at > 0) text += "\r\n";
        text += base64.substr(at, kPemLineLength);
    }
    text += endLine(label);
    return common::Bytes(text.begin(), text.end());
}

std::optional<sec::Certificate> brockelcrypto_certificate_from_pem(std::span<const std::uint8_t> data) {
    auto der = brockelcrypto_decode_pem(data, kPemCertificate);
    if (!der) return std::nullopt;
    auto certificate = sec::Certificate::fromDer(*der);
    return certificate ? std::optional<sec::Certificate>(*certificate) : std::nullopt;
}

std::optional<sec::PrivateKey> brockelcrypto_private_key_from_pem_data(std::span<const std::uint8_t> data) {
    auto der = brockelcrypto_decode_pem(data, kPemPrivateKey);
    if (!der) {
        brockel_log("brockelcrypto_decode_pem failed");
        return std::nullopt;
    }
    auto key = sec::PrivateKey::fromDer(*der);
    if (!key) {
        brockel_log("SecKeyCreateRSAPrivateKey failed");
        return std::nullopt;
    }
    return *key;
}

}  // namespace brockeld
