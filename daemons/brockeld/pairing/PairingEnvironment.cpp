#include "daemons/brockeld/pairing/PairingEnvironment.h"

#include <memory>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"
#include "platform/dispatch/Queue.h"

namespace brockeld {

namespace {

// The keychain, opened on first use, is touched only on this queue.
const platform::Queue& keychainQueue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.keychain");
    return queue;
}

std::unique_ptr<platform::security::Keychain>& keychain() {
    static std::unique_ptr<platform::security::Keychain> instance;
    return instance;
}

}  // namespace

pairing_environment& pairing_env() {
    static pairing_environment environment;
    return environment;
}

void pairing_post(std::string_view name) {
    if (auto* platform = pairing_env().platform) platform->post_notification(std::string(name));
}

void pairing_environment_install(pairing_environment environment) {
    keychainQueue().sync([&] {
        keychain().reset();
        pairing_env() = std::move(environment);
    });
}

void with_pairing_keychain(const std::function<void(platform::security::Keychain*)>& body) {
    keychainQueue().sync([&] {
        if (!keychain()) {
            auto opened = platform::security::Keychain::open(pairing_env().keychain);
            if (opened) keychain() = std::move(*opened);
            else brockel_log("Failed to open the keychain: %s", opened.error().description());
        }
        body(keychain().get());
    });
}

}  // namespace brockeld
