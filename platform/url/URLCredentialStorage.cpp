/*
 * Keeps a default credential for a protection space as a generic password in the system keychain.
 * The space becomes the account text that storing, lookup and removal share, and the credential
 * travels as a binary property list in the item's data. The storage object holds no state, since
 * each operation opens the keychain itself.
 */
#include "platform/url/URLCredentialStorage.h"

#include "common/plist/PropertyList.h"
#include "platform/security/GenericPasswords.h"
#include "platform/security/Keychain.h"

namespace platform::url {

namespace {

std::string spaceAccount(const ProtectionSpace& space) {
    // Indexed by ProtectionSpace::Type, so the order must follow that enum: HTTPSProxy is 3 and
    // gives "https-proxy". The finished text is the lookup key, and changing its format would
    // leave stored items unfound.
    static constexpr const char* kTypes[] = {"http", "https", "http-proxy", "https-proxy"};
    return std::string(kTypes[static_cast<int>(space.type)]) + "://" + space.host + ":" + std::to_string(space.port) + "/" + space.realm + "#" +
           space.authenticationMethod;
}

common::Result<std::unique_ptr<security::Keychain>> keychain() {
    return security::Keychain::open(security::keychainOptionsAt(std::string(security::kSystemKeychainDevicePath)));
}

}  // namespace

common::Bytes archiveCredential(const URLCredential& credential) {
    const common::Dictionary archive{{"User", credential.user}, {"Password", credential.password},
                                     {"Persistence", common::Value::int64(static_cast<int>(credential.persistence))}};
    auto bytes = common::plist::writeBinary(common::Value(archive));
    return bytes ? *bytes : common::Bytes{};
}

std::optional<URLCredential> credentialFromArchive(const common::Bytes& archive) {
    auto value = common::plist::read(archive);
    if (!value || !value->stringAt("User") || !value->stringAt("Password")) return std::nullopt;
    URLCredential credential{*value->stringAt("User"), *value->stringAt("Password")};
    // A missing or out-of-range number, say 7, leaves the default Permanent. The range check comes
    // before the cast so that no unnamed enum value gets out.
    if (const common::Value* p = value->find("Persistence"); p && p->asInt64() && *p->asInt64() >= 0 && *p->asInt64() <= 3)
        credential.persistence = static_cast<URLCredential::Persistence>(*p->asInt64());
    return credential;
}

// Replaces by removing and then adding under the same account; the removal's result is ignored
// because the space may have no item yet.
common::Result<void> URLCredentialStorage::setDefaultCredential(const URLCredential& credential, const ProtectionSpace& space) {
    TRY_ASSIGN(auto store, keychain());
    const std::string account = spaceAccount(space);
    (void)store->remove(security::passwordQuery(kCredentialStorageService, account));
    return store->add(security::passwordItem(kCredentialStorageService, account, archiveCredential(credential)));
}

std::optional<URLCredential> URLCredentialStorage::defaultCredential(const ProtectionSpace& space) const {
    auto store = keychain();
    if (!store) return std::nullopt;
    auto item = (*store)->copyFirst(security::passwordQuery(kCredentialStorageService, spaceAccount(space)));
    if (!item) return std::nullopt;
    return credentialFromArchive(item->data);
}

void URLCredentialStorage::removeCredential(const URLCredential& credential, const ProtectionSpace& space, bool removeSynchronizable) {
    auto current = defaultCredential(space);
    // Only the user name is compared, so a credential with another password still matches the
    // stored one.
    if (!current || current->user != credential.user) return;
    if (current->persistence == URLCredential::Persistence::Synchronizable && !removeSynchronizable) return;
    if (auto store = keychain()) (void)(*store)->remove(security::passwordQuery(kCredentialStorageService, spaceAccount(space)));
}

}  // namespace platform::url
