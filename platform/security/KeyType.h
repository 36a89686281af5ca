#pragma once
// What both halves of a key pair share: the algorithm and how the bytes are laid out.

namespace platform::security {

// Opaque: key bytes of the owner's own meaning (a salt, say), stored and matched as a key item
// but never parsed or generated as a key.
enum class KeyType { Rsa, EcP256, Opaque };

enum class KeyEncoding {
    // RSA: PKCS #1 ("RSA PRIVATE KEY", "RSA PUBLIC KEY"). EC: SEC 1 private key ("EC PRIVATE
    // KEY"), public key as the uncompressed X9.62 point (DER only; PEM uses Standard).
    Native,
    // PKCS #8 unencrypted ("PRIVATE KEY") and SubjectPublicKeyInfo ("PUBLIC KEY").
    Standard,
};

}  // namespace platform::security
