#include "daemons/OberinReverseProxy/RPUtilities.h"

#include <poll.h>

#include <cerrno>
#include <chrono>

#include "common/prefs/Preferences.h"
#include "daemons/OberinReverseProxy/RPLog.h"
#include "platform/dispatch/Semaphore.h"
#include "platform/ipc/Peer.h"

namespace oberin {

common::Value createCommandDictionaryWithArgs(const std::string& command,
                                              std::initializer_list<std::pair<const char*, const common::Value*>> pairs) {
    common::Value out{common::Dictionary{{"Command", common::Value(command)}}};
    for (const auto& [key, value] : pairs) {
        if (!value) {
            RPLOG(kError, "no value for key %@", std::string(key));
            break;
        }
        out.set(key, *value);
    }
    return out;
}

void dictionarySetInt(common::Value& dictionary, const std::string& key, std::int32_t value) { dictionary.set(key, common::Value::int32(value)); }

bool dictionaryGetInt(const common::Value& dictionary, const std::string& key, std::int32_t* value) {
    const common::Value* found = dictionary.find(key);
    if (!found || !found->isNumber()) return false;
    *value = static_cast<std::int32_t>(found->asInt64().value_or(static_cast<std::int64_t>(found->asDouble().value_or(0))));
    return true;
}

bool WaitSocket(common::BorrowedFd descriptor, std::int64_t timeoutNanos) {
    pollfd ready{descriptor.get(), POLLIN, 0};
    const int rc = ::poll(&ready, 1, static_cast<int>(timeoutNanos / 1000000));
    if (rc < 0) RPLOG_ERRNO(kError, "kevent");
    return rc == 1;
}

std::optional<common::Dictionary> copyEntitlementsForSocketPeer(common::BorrowedFd descriptor) {
    static const int delayMs = [] {
        auto prefs = common::prefs::Preferences::forDomain("com.tamsor.OberinReverseProxy");
        auto value = prefs ? prefs->copyValue("ClientListenerDelay") : std::nullopt;
        return value && value->isNumber() ? static_cast<int>(value->asInt64().value_or(1000)) : 1000;
    }();
    if (delayMs > 0) (void)platform::Semaphore().waitFor(std::chrono::milliseconds(delayMs));
    auto peer = platform::ipc::Peer::fromSocket(descriptor);
    if (!peer) {
        RPLOG(kError, "getsockopt: %@", peer.error());
        return std::nullopt;
    }
    const auto& entitlements = peer->entitlements();
    const common::Dictionary& all = entitlements.values();
    if (all.empty()) return std::nullopt;
    return all;
}

}  // namespace oberin
