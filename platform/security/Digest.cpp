/*
 * Computes digests, HMACs and PBKDF2 keys through OpenSSL, in one call or piece by piece. The
 * one-shot functions turn the enum into an OpenSSL algorithm through messageDigest, while
 * IncrementalDigest fetches its algorithm by name and owns it together with a running context.
 * Output goes into a buffer of sufficient size that is cut to the length OpenSSL reports, and a
 * failed computation throws std::bad_alloc.
 */
#include "platform/security/Digest.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <stdexcept>

#include "platform/security/OpenSsl.h"

namespace platform::security {

// The pointers returned are OpenSSL's built-in algorithms and must not be freed, unlike the
// fetched one that State owns.
const EVP_MD* openssl::messageDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
    case DigestAlgorithm::Md5: return EVP_md5();
    case DigestAlgorithm::Sha1: return EVP_sha1();
    case DigestAlgorithm::Sha256: return EVP_sha256();
    case DigestAlgorithm::Sha384: return EVP_sha384();
    case DigestAlgorithm::Sha512: return EVP_sha512();
    }
    // Reached only by a value cast from outside the enumerators.
    throw std::invalid_argument("unknown digest algorithm");
}

std::size_t digestLength(DigestAlgorithm algorithm) {
    return static_cast<std::size_t>(EVP_MD_get_size(openssl::messageDigest(algorithm)));
}

common::Bytes digest(DigestAlgorithm algorithm, std::span<const std::uint8_t> data) {
    // Room for the longest digest; SHA-256, for example, then shrinks it to 32 bytes.
    common::Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // One-shot digests of a built-in algorithm cannot fail short of memory exhaustion.
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, openssl::messageDigest(algorithm), nullptr) != 1)
        throw std::bad_alloc();
    out.resize(length);
    return out;
}

common::Bytes hmac(DigestAlgorithm algorithm, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data) {
    common::Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // An empty span may hold a null pointer; this gives OpenSSL an address, and the length of 0
    // means the byte is not read.
    static const std::uint8_t kEmptyKey = 0;
    if (!HMAC(openssl::messageDigest(algorithm), key.empty() ? &kEmptyKey : key.data(), static_cast<int>(key.size()),
              data.data(), data.size(), out.data(), &length))
        throw std::bad_alloc();
    out.resize(length);
    return out;
}

common::Bytes pbkdf2(DigestAlgorithm algorithm, std::span<const std::uint8_t> password, std::span<const std::uint8_t> salt,
                     std::uint32_t iterations, std::size_t length) {
    common::Bytes out(length);
    static const std::uint8_t kEmpty = 0;
    // An iteration count of 0 is raised to 1. Empty passwords and salts get a valid address with
    // length 0, as in hmac.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.empty() ? &kEmpty : password.data()), static_cast<int>(password.size()),
                          salt.empty() ? &kEmpty : salt.data(), static_cast<int>(salt.size()), static_cast<int>(std::max<std::uint32_t>(iterations, 1)),
                          openssl::messageDigest(algorithm), static_cast<int>(out.size()), out.data()) != 1)
        throw std::bad_alloc();
    return out;
}

std::uint32_t calibratePbkdf2(DigestAlgorithm algorithm, std::size_t passwordLength, std::size_t saltLength, std::size_t length,
                              std::chrono::milliseconds target) {
    // Times a sample run and scales it to the target.
    constexpr std::uint32_t kSample = 10000;
    // Only the lengths matter for timing, so the contents are filler.
    const common::Bytes password(passwordLength, 'p'), salt(saltLength, 's');
    const auto started = std::chrono::steady_clock::now();
    pbkdf2(algorithm, password, salt, kSample, length);
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count();
    // If the sample takes 5000 microseconds, one iteration costs 0.5, and a target of 100 ms gives
    // 100000 / 0.5 = 200000 iterations. A reading of 0 counts as 1, which avoids dividing by zero.
    const double perIteration = static_cast<double>(std::max<std::int64_t>(took, 1)) / kSample;
    const double iterations = static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(target).count()) / perIteration;
    // A zero or negative target still yields 1, and the upper bound keeps the value within 32
    // bits.
    return static_cast<std::uint32_t>(std::clamp(iterations, 1.0, 4.0e9));
}

struct IncrementalDigest::State {
    EVP_MD* md = nullptr;
    EVP_MD_CTX* context = nullptr;
    // Both calls accept null, so a State that named abandons halfway is released here too.
    ~State() {
        EVP_MD_CTX_free(context);
        EVP_MD_free(md);
    }
};

common::Result<IncrementalDigest> IncrementalDigest::named(std::string_view name) {
    auto state = std::make_unique<State>();
    // Copied into a string because a string_view need not end in a null byte.
    state->md = EVP_MD_fetch(nullptr, std::string(name).c_str(), nullptr);
    state->context = EVP_MD_CTX_new();
    if (!state->md || !state->context || EVP_DigestInit_ex(state->context, state->md, nullptr) != 1)
        return common::fail(common::PlatformError::Unsupported, "no digest named " + std::string(name));
    return IncrementalDigest(std::move(state));
}

IncrementalDigest::IncrementalDigest(std::unique_ptr<State> state) : state_(std::move(state)) {}
// The moved-from object has no state, so update and finish must not be called on it until it is
// assigned again.
IncrementalDigest::IncrementalDigest(IncrementalDigest&&) noexcept = default;
IncrementalDigest& IncrementalDigest::operator=(IncrementalDigest&&) noexcept = default;
// Defined here, where State is complete, as the unique_ptr needs to delete it.
IncrementalDigest::~IncrementalDigest() = default;

void IncrementalDigest::update(std::span<const std::uint8_t> data) {
    if (!data.empty() && EVP_DigestUpdate(state_->context, data.data(), data.size()) != 1) throw std::bad_alloc();
}

common::Bytes IncrementalDigest::finish() {
    common::Bytes out(EVP_MAX_MD_SIZE);
    unsigned int length = 0;
    // Finalizing ends the context's computation, so it is initialized again at once with the same
    // algorithm, ready for the next message.
    if (EVP_DigestFinal_ex(state_->context, out.data(), &length) != 1 ||
        EVP_DigestInit_ex(state_->context, state_->md, nullptr) != 1)
        throw std::bad_alloc();
    out.resize(length);
    return out;
}

}  // namespace platform::security
