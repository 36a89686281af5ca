/*
 * Wraps a preference domain of the mobile user in typed reads and writes, and forwards sync and
 * backup requests to the daemon. Each manager method packs its arguments in a fixed order and goes
 * through call(), which gets a proxy from the one ManagerConnection of the process. That
 * connection is made on first use and again after an invalidation. The initial-sync functions work
 * on the domain directly and do not go through the daemon.
 */
#include "libs/prefsync/PreferencesSync.h"

#include <utility>

#include "common/log/Log.h"
#include "libs/prefsync/YPSServerInterface.h"
#include "platform/dispatch/SectionLock.h"
#include "platform/ipc/ProxyConnection.h"
#include "platform/notify/Notify.h"

namespace prefsync {

namespace {

const common::Log kManagerLog{"com.tamsor.tikloprefsync", "manager"};

// An absent text becomes a null value rather than being left out, so the arguments after it keep
// their positions.
common::Value optionalText(const std::optional<std::string>& text) { return text ? common::Value(*text) : common::Value(); }

// One connection to the daemon for the process, made again once it was invalidated.
class ManagerConnection {
public:
    static ManagerConnection& shared() {
        static ManagerConnection* connection = new ManagerConnection();  // lives for the process
        return *connection;
    }

    // The connection is replaced as soon as it is invalidated (the daemon gone, or not there):
    // the proxy comes from the connection this call holds, never from the field again.
    platform::ipc::RemoteProxy proxy() {
        std::shared_ptr<platform::ipc::ProxyConnection> current = mutex_.with([&] { return connection_; });
        if (current) return current->remoteProxy();
        // Built outside the lock, so two threads may each make one. The second locked section
        // picks the winner; the loser uses the installed connection and drops its own, which was
        // never activated.
        auto made = std::make_shared<platform::ipc::ProxyConnection>(
            platform::ipc::Connection::toService(std::string(kYPSServiceName)));
        made->setRemoteInterface(braskServerProtocol());
        // The handler belongs to the connection, so holding it strongly there would make a cycle
        // that keeps it alive.
        std::weak_ptr<platform::ipc::ProxyConnection> weak = made;
        made->setInvalidationHandler([this, weak] {
            mutex_.with([&] {
                // Clears the field only if it still holds this connection; a late invalidation
                // must not throw away its replacement.
                if (connection_ == weak.lock()) connection_.reset();
            });
        });
        const bool installed = mutex_.with([&] {
            if (connection_) {
                current = connection_;
                return false;
            }
            connection_ = current = made;
            return true;
        });
        // Activated only by the thread that installed it, after the handler is set and with the
        // lock released, since the handler takes the same lock.
        if (installed) made->activate();
        return current->remoteProxy();
    }

    void reset() {
        // The field is emptied under the lock and the old connection invalidated outside it,
        // because its invalidation handler locks mutex_ again.
        auto old = mutex_.with([&] { return std::exchange(connection_, nullptr); });
        if (old) old->invalidate();
    }

private:
    platform::SectionLock mutex_;
    std::shared_ptr<platform::ipc::ProxyConnection> connection_;
};

// A completion hears false both for an error and for a reply that is not a boolean. Without one,
// an error is only logged. The selector is copied into the error closure because the view may be
// gone by the time that runs.
void call(std::string_view selector, common::Array arguments, std::function<void(bool)> completion = {}) {
    ManagerConnection::shared().proxy().call(
        std::string(selector), std::move(arguments),
        [completion](common::Value reply) {
            if (completion) completion(reply.asBool().value_or(false));
        },
        [completion, selector = std::string(selector)](common::Error error) {
            kManagerLog.error("%{public}s failed: %@", selector, error);
            if (completion) completion(false);
        });
}

}  // namespace

common::Result<YPSDomainAccessor> YPSDomainAccessor::initWithDomain(std::string_view domain) {
    TRY_ASSIGN(auto preferences, common::prefs::Preferences::forDomain(domain, common::prefs::User::Mobile));
    return YPSDomainAccessor(std::move(preferences));
}

bool YPSDomainAccessor::synchronize() { return preferences_.synchronize().has_value(); }

std::optional<common::Value> YPSDomainAccessor::objectForKey(std::string_view key) const { return preferences_.copyValue(key); }

// A value of another type reads as absent; nothing is converted to text.
std::optional<std::string> YPSDomainAccessor::stringForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value || !value->string()) return std::nullopt;
    return *value->string();
}

// A boolean is taken as it is; otherwise a non-zero integer counts as true, so a stored 1 reads as
// true. A missing key or a value that is neither gives false.
bool YPSDomainAccessor::boolForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return false;
    if (auto flag = value->asBool()) return *flag;
    return value->asInt64().value_or(0) != 0;
}

// A missing key and a value that is not an integer both give nullopt, so callers cannot tell them
// apart.
std::optional<std::int64_t> YPSDomainAccessor::integerForKey(std::string_view key) const {
    auto value = objectForKey(key);
    return value ? value->asInt64() : std::nullopt;
}

common::Result<void> YPSDomainAccessor::setObject(common::Value value, std::string_view key) {
    return preferences_.setValue(key, std::move(value));
}

bool hasPerformedInitialSync() {
    auto accessor = YPSDomainAccessor::initWithDomain(kTikloPreferencesSyncDomain);
    // A domain that cannot be opened counts as not yet synced.
    if (!accessor) return false;
    accessor->synchronize();
    return accessor->boolForKey(kYPSInitialSyncKey);
}

// The key is written before the notification is posted, so a listener that reacts by reading it
// can find it set. If the write fails nothing is posted; if the post fails the error is returned
// but the key stays set.
common::Result<void> completeInitialSync() {
    TRY_ASSIGN(auto accessor, YPSDomainAccessor::initWithDomain(kTikloPreferencesSyncDomain));
    TRY(accessor.setObject(true, kYPSInitialSyncKey));
    return platform::notify::post(kYPSInitialSyncCompletedNotification);
}

YPSManager& YPSManager::shared() {
    static YPSManager* manager = new YPSManager();  // lives for the process
    return *manager;
}

void YPSManager::resetForTesting() { ManagerConnection::shared().reset(); }

void YPSManager::synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys) {
    synchronizeUserDefaultsDomain(domain, keys, std::nullopt, std::nullopt, false);
}

void YPSManager::synchronizeUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys,
                                               const std::optional<std::string>& container,
                                               const std::optional<std::string>& appGroupContainer, bool cloudEnabled) {
    // The order is domain, key set, container, group container, cloud flag; the receiving side has
    // to read them in the same order.
    call(kSynchronizeSelector,
         {domain, archiveKeySet(keys), optionalText(container), optionalText(appGroupContainer), cloudEnabled});
}

// No completion is passed, so a failed backup of a domain shows only in the log, unlike
// backupFileAtPath().
void YPSManager::backupUserDefaultsDomain(std::string_view domain, const std::set<std::string>& keys,
                                          const std::optional<std::string>& container) {
    call(kBackupDomainSelector, {domain, archiveKeySet(keys), optionalText(container)});
}

void YPSManager::backupFileAtPath(std::string_view path, std::function<void(bool)> completion) {
    call(kBackupFileSelector, {path}, std::move(completion));
}

}  // namespace prefsync
