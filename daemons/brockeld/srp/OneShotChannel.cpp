/*
 * Seals and opens single messages under keys that both ends derive from one shared secret. create
 * derives a key per direction and places the two as read and write key according to the caller's
 * end, so what one end seals the other can open. The purpose picks the set of salt and info
 * strings, and with it an unrelated pair of keys. seal and open keep no state between calls, so
 * messages may be opened in any order.
 */
#include "daemons/brockeld/srp/OneShotChannel.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <memory>
#include <string_view>

#include "daemons/brockeld/srp/SrpGroup.h"

namespace brockeld::srp {

namespace {

// Fixed protocol strings, shared with the host-link client (docs/SRP_PAIRING.md).
constexpr std::string_view kHostToDeviceSalt = "OneShot-HostSalt";
// Salt and info feed the key derivation, so changing a single character gives other keys, and the
// peer must change with it.
constexpr std::string_view kHostToDeviceInfo = "OneShot-HostInfo";
constexpr std::string_view kDeviceToHostSalt = "OneShot-DevSalt";
constexpr std::string_view kDeviceToHostInfo = "OneShot-DevInfo";
// Catches an edit that changes a length; a slip that keeps the length still compiles. The sizes
// leave out the terminating zero, which is not fed to the derivation either.
static_assert(kHostToDeviceSalt.size() == 16 && kHostToDeviceInfo.size() == 16);
static_assert(kDeviceToHostSalt.size() == 15 && kDeviceToHostInfo.size() == 15);
constexpr std::string_view kHandshakeHostToDeviceSalt = "Handshake-HostSalt";
constexpr std::string_view kHandshakeHostToDeviceInfo = "Handshake-HostInfo";
constexpr std::string_view kHandshakeDeviceToHostSalt = "Handshake-DevSalt";
constexpr std::string_view kHandshakeDeviceToHostInfo = "Handshake-DevInfo";

using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)>;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The result carries no length, so callers pass the view's size along with it.
const auto* asBytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

common::Result<common::Bytes> deriveKey(const SharedKey& sharedKey, std::string_view salt, std::string_view info) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr), &EVP_PKEY_CTX_free);
    common::Bytes key(kOneShotKeyBytes);
    size_t length = key.size();
    const auto& ikm = sharedKey.bytes();
    // The order is fixed: init comes first, then the hash and inputs, then derive. length goes in
    // as the buffer size and comes back as the bytes written, so a short result counts as a
    // failure too.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha512()) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), asBytes(salt), static_cast<int>(salt.size())) != 1 ||
        EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), ikm.data(), static_cast<int>(ikm.size())) != 1 ||
        EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), asBytes(info), static_cast<int>(info.size())) != 1 ||
        EVP_PKEY_derive(ctx.get(), key.data(), &length) != 1 || length != key.size())
        return common::fail(srpError(SrpError::CryptoFailure, "cannot derive a message key"));
    return key;
}

// Sealing fails as CryptoFailure, a local fault, and opening as BadProof, so a caller can tell
// them apart by the code.
common::Error sealingFailure() { return srpError(SrpError::CryptoFailure, "cannot encrypt message"); }
common::Error openingFailure() { return srpError(SrpError::BadProof, "cannot decrypt message"); }

}  // namespace

common::Result<OneShotChannel> OneShotChannel::create(const SharedKey& sharedKey, ChannelEnd end, ChannelPurpose purpose) {
    // Without a secret, the keys would depend on nothing but the fixed strings above.
    if (sharedKey.bytes().empty()) return common::fail(srpError(SrpError::BadState, "no shared key"));
    const bool messages = purpose == ChannelPurpose::Messages;
    TRY_ASSIGN(auto hostToDevice, deriveKey(sharedKey, messages ? kHostToDeviceSalt : kHandshakeHostToDeviceSalt,
                                            messages ? kHostToDeviceInfo : kHandshakeHostToDeviceInfo));
    TRY_ASSIGN(auto deviceToHost, deriveKey(sharedKey, messages ? kDeviceToHostSalt : kHandshakeDeviceToHostSalt,
                                            messages ? kDeviceToHostInfo : kHandshakeDeviceToHostInfo));
    OneShotChannel channel;
    // The device reads with the host-to-device key and writes with the other; the host does the
    // reverse. For either end each key is moved from exactly once.
    channel.readKey_ = end == ChannelEnd::Device ? std::move(hostToDevice) : std::move(deviceToHost);
    channel.writeKey_ = end == ChannelEnd::Device ? std::move(deviceToHost) : std::move(hostToDevice);
    return channel;
}

OneShotChannel::~OneShotChannel() {
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
    // away.
    OPENSSL_cleanse(readKey_.data(), readKey_.size());
    OPENSSL_cleanse(writeKey_.data(), writeKey_.size());
}

common::Result<SealedMessage> OneShotChannel::seal(const common::Bytes& plaintext) const {
    SealedMessage message;
    message.nonce.resize(kOneShotNonceBytes);
    if (RAND_bytes(message.nonce.data(), static_cast<int>(kOneShotNonceBytes)) != 1)
        return common::fail(srpError(SrpError::CryptoFailure, "cannot make a nonce"));
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // Ciphertext and tag share one buffer: 5 bytes of plaintext give 21 bytes, with ciphertext at
    // 0 to 4 and the tag at 5 to 20.
    message.payload.resize(plaintext.size() + kOneShotTagBytes);
    int length = 0;
    int finalLength = 0;
    // The tag exists only after EncryptFinal, so it is fetched last. The cipher adds no padding,
    // hence the check that the output is as long as the plaintext.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, writeKey_.data(), message.nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), message.payload.data(), &length, plaintext.data(),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), message.payload.data() + length, &finalLength) != 1 ||
        static_cast<size_t>(length + finalLength) != plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, kOneShotTagBytes,
                            message.payload.data() + plaintext.size()) != 1)
        return common::fail(sealingFailure());
    return message;
}

common::Result<common::Bytes> OneShotChannel::open(const common::Bytes& payload, const common::Bytes& nonce) const {
    // Must come before the subtraction, where a 15-byte payload would wrap around to a huge size.
    // Exactly 16 bytes is valid and opens to an empty message. The nonce is passed on as a bare
    // pointer, so its length has to be checked here.
    if (payload.size() < kOneShotTagBytes || nonce.size() != kOneShotNonceBytes) return common::fail(openingFailure());
    const size_t cipherBytes = payload.size() - kOneShotTagBytes;
    common::Bytes tag(payload.begin() + static_cast<std::ptrdiff_t>(cipherBytes), payload.end());
    common::Bytes plaintext(cipherBytes);
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int length = 0;
    int finalLength = 0;
    // DecryptUpdate writes plaintext before anything is authenticated; DecryptFinal does the tag
    // check, so the tag has to be set before it and the result returned only after it.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, readKey_.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), plaintext.data(), &length, payload.data(), static_cast<int>(cipherBytes)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, kOneShotTagBytes, tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), plaintext.data() + length, &finalLength) != 1) {
        // What was decrypted has failed authentication, so it is wiped and never reaches the
        // caller.
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        return common::fail(openingFailure());
    }
    return plaintext;
}

}  // namespace brockeld::srp
