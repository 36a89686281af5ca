#pragma once
// The URL loading system's shared credential storage, for the default credentials of protection
// spaces (proxies among them). Credentials live in the device's system keychain, never in a
// plain file: service kCredentialStorageService, account the protection space's text, data the
// credential's archive.

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::url {

inline constexpr const char* kCredentialStorageService = "com.tamsor.url.credentials";

struct ProtectionSpace {
    enum class Type { HTTP, HTTPS, HTTPProxy, HTTPSProxy };
    ProtectionSpace(std::string host, int port, Type type, std::string realm = {})
        : host(std::move(host)), port(port), type(type), realm(std::move(realm)) {}
    std::string host;
    int port = 0;
    Type type = Type::HTTP;
    std::string realm;
    std::string authenticationMethod = "NSURLAuthenticationMethodDefault";
};

struct URLCredential {
    // 0 none, 1 for the session, 2 permanent, 3 synchronizable.
    enum class Persistence : int { None = 0, ForSession = 1, Permanent = 2, Synchronizable = 3 };
    std::string user;
    std::string password;
    Persistence persistence = Persistence::Permanent;
    friend bool operator==(const URLCredential&, const URLCredential&) = default;
};

// A credential as a property-list archive, and back; none for bytes that are no archive.
common::Bytes archiveCredential(const URLCredential& credential);
std::optional<URLCredential> credentialFromArchive(const common::Bytes& archive);

class URLCredentialStorage {
public:
    static URLCredentialStorage sharedCredentialStorage() { return {}; }
    common::Result<void> setDefaultCredential(const URLCredential& credential, const ProtectionSpace& space);
    std::optional<URLCredential> defaultCredential(const ProtectionSpace& space) const;
    // Removes the space's credential when it is this one (a synchronizable copy too when asked).
    void removeCredential(const URLCredential& credential, const ProtectionSpace& space, bool removeSynchronizable = false);
};

}  // namespace platform::url
