/*
 * Makes the salted digest of a recipient's name. A lookup moves synchronously onto the serial
 * queue, answers from the remembered pair if the name is the last one, and otherwise gets the
 * salt, hashes and remembers the new pair. A missing salt is not remembered, so a later call can
 * still succeed.
 */
#include "daemons/tiklomessagesd/PXTikloCryptographer.h"

#include <cstdio>

#include "daemons/tiklomessagesd/PXDeviceSaltItem.h"
#include "platform/security/Digest.h"
#include "platform/security/Keychain.h"

namespace tiklomessagesd {

namespace security = platform::security;

std::string recipientDigest(const std::string& name, const common::Bytes& salt) {
    common::Bytes input(name.begin(), name.end());
    input.insert(input.end(), salt.begin(), salt.end());
    std::string text;
    for (std::uint8_t byte : security::digest(security::DigestAlgorithm::Sha1, input)) {
        char hex[3];
        // Room for two digits and the terminator. Byte 0x06 is written as "6", so the text can be
        // shorter than 40 characters.
        std::snprintf(hex, sizeof hex, "%x", byte);
        text += hex;
    }
    return text;
}

PXTikloCryptographer& PXTikloCryptographer::sharedCryptographer() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static auto* cryptographer = new PXTikloCryptographer;
    return *cryptographer;
}

PXTikloCryptographer::PXTikloCryptographer(std::shared_ptr<security::Keychain> keychain) : keychain_(std::move(keychain)) {}

const std::optional<common::Bytes>& PXTikloCryptographer::deviceSalt() {
    checker_.assertCurrent();
    if (deviceSalt_) return deviceSalt_;
    if (!keychain_) {
        auto opened = openDeviceSaltKeychain();
        // keychain_ stays null here, so the next call tries to open it again.
        if (!opened) return deviceSalt_;
        keychain_ = std::move(*opened);
    }
    ++keychainReads_;
    // Not found, or not readable now (locked): stays empty, and the next call asks again.
    if (auto item = keychain_->copyFirst(deviceSaltQuery())) deviceSalt_ = std::move(item->data);
    return deviceSalt_;
}

std::optional<std::string> PXTikloCryptographer::stringDigestForName(const std::string& name) {
    if (name.empty()) return std::nullopt;
    std::optional<std::string> result;
    // sync returns only after the block has run, so the captured references outlive it.
    dispatchQueue_.sync([&] {
        if (cachedRecipientName_ == name) {
            result = cachedRecipientDigest_;
            return;
        }
        const std::optional<common::Bytes>& salt = deviceSalt();
        if (!salt) return;
        ++digests_;
        result = recipientDigest(name, *salt);
        cachedRecipientName_ = name;
        cachedRecipientDigest_ = result;
    });
    return result;
}

}  // namespace tiklomessagesd
