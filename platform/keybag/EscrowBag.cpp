/*
 * Packs a 32-byte key into a fixed-size bag that a secret can open, and opens it again. Creating
 * derives a wrapping key from the secret and a random salt, wraps the bag key with it, and lays
 * out header, salt and wrapped key. Opening runs in two steps: fromData checks the layout and
 * copies out the parts, giving a locked bag, then unlock repeats the derivation and unwraps. An
 * empty key is what marks a bag as locked, and working copies of key material are cleansed once
 * used.
 */
#include "platform/keybag/EscrowBag.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace platform::keybag {

namespace {

constexpr std::uint8_t kMagic[] = {'E', 'B', 'A', 'G'};
constexpr std::uint8_t kVersion = 1;
constexpr std::uint32_t kIterations = 10000;
// A bound on what a bag may ask of the unlocking side.
constexpr std::uint32_t kMaxIterations = 1000000;
constexpr std::size_t kSaltSize = 16;
constexpr std::size_t kKeySize = kEscrowBagKeySize;
// Key wrap adds one 8-byte block that carries the integrity check, so 32 bytes become 40.
constexpr std::size_t kWrappedSize = kKeySize + 8;
constexpr std::size_t kHeaderSize = sizeof kMagic + 1 + 4;
// 9 bytes of header, 16 of salt and 40 of wrapped key: 65 in total, and fromData accepts no other
// length.
constexpr std::size_t kBagSize = kHeaderSize + kSaltSize + kWrappedSize;

common::Unexpected bagFailure(EscrowBagError code, std::string description) {
    return common::fail(std::string(kEscrowBagErrorDomain), code, std::move(description));
}

// The key-encryption key that `secret` and the salt give; empty when it cannot be derived.
common::Bytes deriveWrappingKey(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> salt,
                                std::uint32_t iterations) {
    common::Bytes key(kKeySize);
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret.data()), static_cast<int>(secret.size()), salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1)
        return {};
    return key;
}

// AES-256 key wrap (RFC 3394) one way or the other; false when the cipher refuses (unwrapping:
// the integrity check failed).
bool keyWrap(bool wrap, std::span<const std::uint8_t> wrappingKey, std::span<const std::uint8_t> in, common::Bytes* out) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context) return false;
    // OpenSSL refuses to set up a wrap-mode cipher on a context without this flag.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // Wrapping 32 bytes needs 40. Unwrapping 40 bytes yields 32 and merely gets more room than it
    // uses; the resize at the end trims either result to the bytes produced.
    out->assign(in.size() + 8, 0);
    int length = 0, final = 0;
    const bool done = EVP_CipherInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, wrappingKey.data(), nullptr, wrap ? 1 : 0) == 1 &&
                      EVP_CipherUpdate(context.get(), out->data(), &length, in.data(), static_cast<int>(in.size())) == 1 &&
                      EVP_CipherFinal_ex(context.get(), out->data() + length, &final) == 1;
    if (!done) {
        // A failed unwrap may leave partly decrypted bytes in the output, so they are erased
        // before the caller gets it back.
        OPENSSL_cleanse(out->data(), out->size());
        out->clear();
        return false;
    }
    out->resize(static_cast<std::size_t>(length + final));
    return true;
}

// OPENSSL_cleanse is used because the compiler may drop an ordinary fill of memory that is not
// read again. Clearing afterwards leaves the buffer empty, which for a bag's key means locked.
void cleanse(common::Bytes& bytes) {
    if (!bytes.empty()) OPENSSL_cleanse(bytes.data(), bytes.size());
    bytes.clear();
}

}  // namespace

// The fresh key is not returned, so it can be had again just by unlocking the bag. An empty result
// means that random bytes, derivation or wrapping failed.
common::Bytes EscrowBag::create(std::span<const std::uint8_t> secret) {
    common::Bytes key(kKeySize);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return {};
    common::Bytes data = createWithKey(secret, key);
    cleanse(key);
    return data;
}

common::Bytes EscrowBag::createWithKey(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> bagKey) {
    if (bagKey.size() != kKeySize) return {};
    common::Bytes salt(kSaltSize), key(bagKey.begin(), bagKey.end());
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        cleanse(key);
        return {};
    }
    common::Bytes wrappingKey = deriveWrappingKey(secret, salt, kIterations);
    common::Bytes wrapped;
    const bool made = !wrappingKey.empty() && keyWrap(true, wrappingKey, key, &wrapped);
    // Both key copies are erased before the result is looked at, so the failure path clears them
    // too.
    cleanse(wrappingKey);
    cleanse(key);
    if (!made) return {};
    common::Bytes data(std::begin(kMagic), std::end(kMagic));
    data.push_back(kVersion);
    // Written high byte first: 10000 is 0x2710, stored as 00 00 27 10.
    for (int shift = 24; shift >= 0; shift -= 8) data.push_back(static_cast<std::uint8_t>(kIterations >> shift));
    data.insert(data.end(), salt.begin(), salt.end());
    data.insert(data.end(), wrapped.begin(), wrapped.end());
    return data;
}

common::Result<EscrowBag> EscrowBag::fromData(std::span<const std::uint8_t> data) {
    // The length is tested first; the magic comparison and data[4] rely on those bytes being
    // there.
    if (data.size() != kBagSize || !std::equal(std::begin(kMagic), std::end(kMagic), data.begin()) || data[4] != kVersion)
        return bagFailure(kEscrowBagBadFormat, "not an escrow bag");
    EscrowBag bag;
    for (std::size_t at = 5; at < kHeaderSize; ++at) bag.iterations_ = (bag.iterations_ << 8) | data[at];
    // The count comes from the bag and is used before any integrity check, so the limit caps the
    // work unlock can be made to do. PBKDF2 needs at least one iteration, and the limit also keeps
    // the later cast to int in range. A count changed within these limits passes here but leads to
    // a different wrapping key, so unlock fails.
    if (bag.iterations_ == 0 || bag.iterations_ > kMaxIterations)
        return bagFailure(kEscrowBagBadFormat, "escrow bag asks for an unusable iteration count");
    bag.salt_.assign(data.begin() + kHeaderSize, data.begin() + kHeaderSize + kSaltSize);
    bag.wrapped_.assign(data.begin() + kHeaderSize + kSaltSize, data.end());
    return bag;
}

EscrowBag::EscrowBag(EscrowBag&& other) noexcept
    : iterations_(other.iterations_), salt_(std::move(other.salt_)), wrapped_(std::move(other.wrapped_)), key_(std::move(other.key_)) {
    // A moved-from vector need not be empty, and unlocked() judges by emptiness, so the source is
    // cleared to make it read as locked.
    other.key_.clear();
}

EscrowBag& EscrowBag::operator=(EscrowBag&& other) noexcept {
    // Without this test, assigning a bag to itself would wipe its own key.
    if (this != &other) {
        wipe();
        iterations_ = other.iterations_;
        salt_ = std::move(other.salt_);
        wrapped_ = std::move(other.wrapped_);
        key_ = std::move(other.key_);
        other.key_.clear();
    }
    return *this;
}

EscrowBag::~EscrowBag() { wipe(); }

void EscrowBag::wipe() { cleanse(key_); }

common::Result<void> EscrowBag::unlock(std::span<const std::uint8_t> secret) {
    common::Bytes wrappingKey = deriveWrappingKey(secret, salt_, iterations_);
    common::Bytes key;
    // The wrap's integrity check decides whether the secret was right; the size test then ensures
    // that an unlocked bag holds a full 32-byte key.
    const bool opened = !wrappingKey.empty() && keyWrap(false, wrappingKey, wrapped_, &key) && key.size() == kKeySize;
    cleanse(wrappingKey);
    if (!opened) {
        cleanse(key);
        return bagFailure(kEscrowBagWrongSecret, "the secret does not unlock the escrow bag");
    }
    // The old key is replaced after the new one has been recovered, so a failed attempt on an
    // unlocked bag leaves it unlocked with the key it had.
    wipe();
    key_ = std::move(key);
    return {};
}

}  // namespace platform::keybag
