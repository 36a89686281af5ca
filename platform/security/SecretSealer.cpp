/*
 * Encrypts secrets with one long-lived key and decrypts them again. openOrCreate yields the object
 * that holds the key, read from disk or newly made; seal and open then work from the copy in
 * memory and do not touch the file. What seal returns carries its own nonce, so open needs just
 * those bytes and the same associated data. A sealer wipes its key when it is destroyed or moved
 * from.
 */
#include "platform/security/SecretSealer.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/core/Fd.h"
#include "platform/security/Random.h"
#include "platform/security/SecurityStatus.h"

namespace platform::security {

namespace {

constexpr std::size_t kNonceSize = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagSize = crypto_aead_xchacha20poly1305_ietf_ABYTES;

common::Unexpected unavailable(const std::string& what) {
    return securityFailure(SecurityStatus::NotAvailable, what + ": " + std::strerror(errno));
}

// read() may deliver less than asked, so it loops until `size` bytes are in. End of file before
// that counts as failure.
bool readFully(int fd, std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool writeFully(int fd, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(fd, data + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

common::Result<SecretSealer> SecretSealer::openOrCreate(const std::filesystem::path& keyPath) {
    SecretSealer sealer;
    common::UniqueFd fd(::open(keyPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.valid()) {
        struct stat st{};
        // The checks use the open descriptor, not the path, so the file examined is the file read.
        // A key of the wrong size is an error and is not replaced: a new key could not open what
        // the old one sealed.
        if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kKeySize ||
            !readFully(fd.get(), sealer.key_.data(), kKeySize))
            return securityFailure(SecurityStatus::NotAvailable, "keychain key file is not usable");
        return sealer;
    }
    // Only a missing file leads on to making a key.
    if (errno != ENOENT) return unavailable("opening the keychain key");
    common::Bytes fresh = randomBytes(kKeySize);
    std::copy(fresh.begin(), fresh.end(), sealer.key_.begin());
    sodium_memzero(fresh.data(), fresh.size());
    // Written whole under a temporary name, then linked in: a crash never leaves half a key.
    std::filesystem::path temporary = keyPath;
    temporary += ".new";
    ::unlink(temporary.c_str());
    common::UniqueFd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.valid()) return unavailable("creating the keychain key");
    // The data is synced before link() gives it the final name, so that name does not appear ahead
    // of its contents.
    if (!writeFully(out.get(), sealer.key_.data(), kKeySize) || ::fsync(out.get()) != 0) {
        ::unlink(temporary.c_str());
        return unavailable("writing the keychain key");
    }
    // link() fails when another process made the key first; then that key is the one.
    if (::link(temporary.c_str(), keyPath.c_str()) != 0) {
        // Saved because unlink() may change errno, from which unavailable() takes its text.
        int linkError = errno;
        ::unlink(temporary.c_str());
        if (linkError == EEXIST) return openOrCreate(keyPath);
        errno = linkError;
        return unavailable("installing the keychain key");
    }
    ::unlink(temporary.c_str());
    return sealer;
}

// Moving an array copies it, so the source has to be wiped to leave one copy of the key.
SecretSealer::SecretSealer(SecretSealer&& other) noexcept : key_(other.key_) {
    sodium_memzero(other.key_.data(), other.key_.size());
}

SecretSealer::~SecretSealer() { sodium_memzero(key_.data(), key_.size()); }

common::Bytes SecretSealer::seal(std::span<const std::uint8_t> secret, std::span<const std::uint8_t> associated) const {
    // Layout: nonce (24 bytes), ciphertext, tag (16 bytes). A 10-byte secret gives 24 + 10 + 16 =
    // 50 bytes.
    common::Bytes out = randomBytes(kNonceSize);
    out.resize(kNonceSize + secret.size() + kTagSize);
    unsigned long long length = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + kNonceSize, &length, secret.data(), secret.size(),
                                               associated.data(), associated.size(), nullptr, out.data(),
                                               key_.data());
    out.resize(kNonceSize + length);
    return out;
}

common::Result<common::Bytes> SecretSealer::open(std::span<const std::uint8_t> sealed,
                                                 std::span<const std::uint8_t> associated) const {
    // Also keeps the subtraction below from wrapping. Exactly 40 bytes passes: that is a sealed
    // empty secret.
    if (sealed.size() < kNonceSize + kTagSize)
        return securityFailure(SecurityStatus::AuthFailed, "sealed secret is truncated");
    common::Bytes out(sealed.size() - kNonceSize - kTagSize);
    unsigned long long length = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &length, nullptr, sealed.data() + kNonceSize,
                                                   sealed.size() - kNonceSize, associated.data(), associated.size(),
                                                   sealed.data(), key_.data()) != 0)
        return securityFailure(SecurityStatus::AuthFailed, "sealed secret failed its integrity check");
    out.resize(length);
    return out;
}

}  // namespace platform::security
