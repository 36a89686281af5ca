#include "daemons/pivrantpluginwrapper/PluginWrapperProxy.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Transaction.h"
#include "platform/migration/DataClassMigratorLoader.h"
#include "platform/migration/MigrationContext.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/migration/PluginWrapperProtocol.h"

namespace pivrantpluginwrapper {

using namespace platform::migration;
using platform::Queue;

namespace {

constexpr std::string_view kCaller = "VPPivrantPluginWrapperProxy";
constexpr auto kExitThrottlePeriod = std::chrono::seconds(10);

// Just the six context flags, each a boolean, nothing else of the request.
common::Value contextOf(const common::Value& request) { return MigrationContext::fromValue(request).toValue(); }

}  // namespace

void PluginWrapperProxy::accept(platform::ipc::Connection connection) {
    ConnectionProxy::accept(std::shared_ptr<PluginWrapperProxy>(new PluginWrapperProxy(std::move(connection))),
                            "PivrantPluginWrapper");
}

void PluginWrapperProxy::ensureExitAfterThrottlePeriod() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::ipc::beginTransaction();
        Queue::main().after(kExitThrottlePeriod, [] {
            platform::ipc::endTransaction();
            migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy will attempt to exit clean.");
            platform::ipc::exitWhenClean();
        });
    });
}

void PluginWrapperProxy::handleMessage(const platform::ipc::Message& message) {
    const std::int64_t id = message.body().int64At(kMessageIdKey).value_or(-1);
    migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy handling event %p msgID %lld from client pid %d",
                 &message, id, message.peer().pid());
    if (id != 0) {
        migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy received invalid message ID (%lld)", id);
        return;
    }
    if (!message.peer().hasEntitlement(kPluginWrapperClientEntitlement)) {
        migrationLog(kCaller, kLogLevelError, "Refusing a plug-in request from pid %d: it lacks the %{public}s entitlement",
                     message.peer().pid(), std::string(kPluginWrapperClientEntitlement));
        (void)message.createReply();  // dropped unsent: the peer hears the request was cancelled
        return;
    }
    auto reply = message.createReply();
    if (!reply) return;
    // The outstanding reply holds the request's transaction until it is sent.
    if (message.body().boolAt(kSuppressWrapperExitKey).value_or(false))
        migrationLog(kCaller, kLogLevelInfo, "VPPivrantPluginWrapperProxy suppressing exit so someone can debug a plugin.");
    else
        ensureExitAfterThrottlePeriod();

    Queue::global(platform::QualityOfService::UserInitiated)
        .async([connection = connection_, request = message.body(), reply = std::move(*reply)]() mutable {
            migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy will unpack event");
            common::Value identity{common::Dictionary{}};
            identity.set(std::string(kMessageIdKey), common::Value::int64(0));
            identity.set(std::string(kPidKey), common::Value::int64(::getpid()));
            connection.send(std::move(identity));

            common::Value context = contextOf(request);
            const std::string path(request.stringAt(kPluginPathKey) ? *request.stringAt(kPluginPathKey) : "");
            const bool testOnly = request.boolAt(kWrapperTestOnlyKey).value_or(false);
            const std::string bundleName = std::filesystem::path(path).filename().string();
            Queue plugin = Queue::serial("com.tamsor.pivrantpluginwrapper.plugin." + bundleName,
                                         platform::QualityOfService::UserInitiated);
            plugin.async([path, bundleName, testOnly, context = std::move(context), reply = std::move(reply)]() mutable {
                migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy will load plugin");
                migrationLog(kCaller, kLogLevelDebug, "loadAndPerformMigration begins: plugin=%{public}s", bundleName);
                bool result = false;
                auto migrator = dataClassMigratorForBundleAtPath(path);
                if (!migrator) {
                    migrationLog(kCaller, kLogLevelError, "Cannot load plugin %{public}s: %{public}@", path, migrator.error());
                } else {
                    (*migrator)->setContext(context);
                    if (testOnly) {
                        result = true;
                    } else {
                        migrationLog(kCaller, kLogLevelDebug, "VPPivrantPluginWrapperProxy will call -performMigration");
                        result = (*migrator)->performMigration();
                    }
                }
                migrationLog(kCaller, kLogLevelDebug, "loadAndPerformMigration ends: plugin=%{public}s", bundleName);
                reply.body().set(std::string(kPluginResultKey), result);
                std::move(reply).send();
            });
        });
}

}  // namespace pivrantpluginwrapper
