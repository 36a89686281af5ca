#include "daemons/brockeld/pairing/PairingEnvironment.h"

#include <memory>
#include <mutex>

#include "daemons/brockeld/BrockelLog.h"

namespace brockeld {

namespace {

struct keychain_slot {
    std::mutex lock;
    std::unique_ptr<platform::security::Keychain> keychain;
};

keychain_slot& slot() {
    static keychain_slot instance;
    return instance;
}

}  // namespace

pairing_environment& pairing_env() {
    static pairing_environment environment;
    return environment;
}

void pairing_environment_install(pairing_environment environment) {
    std::lock_guard guard(slot().lock);
    slot().keychain.reset();
    pairing_env() = std::move(environment);
}

void with_pairing_keychain(const std::function<void(platform::security::Keychain*)>& body) {
    std::lock_guard guard(slot().lock);
    if (!slot().keychain) {
        auto opened = platform::security::Keychain::open(pairing_env().keychain);
        if (opened) slot().keychain = std::move(*opened);
        else brockel_log("Failed to open the keychain: %s", opened.error().description());
    }
    body(slot().keychain.get());
}

}  // namespace brockeld
