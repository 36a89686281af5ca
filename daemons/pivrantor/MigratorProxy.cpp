#include "daemons/pivrantor/MigratorProxy.h"

#include <chrono>

#include "common/archive/KeyedArchive.h"
#include "common/plist/PropertyList.h"
#include "daemons/pivrantor/MigrationState.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/ipc/Transaction.h"
#include "platform/migration/MigrationLog.h"
#include "platform/migration/PivrantorProtocol.h"
#include "platform/notify/NotificationCenter.h"

namespace pivrantor {

using namespace platform::migration;
using platform::Queue;

namespace {

constexpr std::string_view kMigratorProxyCaller = "VPMigratorProxy";
constexpr auto kRequestKeepAlive = std::chrono::milliseconds(10500);
constexpr auto kMigrationKeepAlive = std::chrono::seconds(3);

bool needsControlEntitlement(PivrantorRequest request) {
    switch (request) {
    case PivrantorRequest::Migrate:
    case PivrantorRequest::TestProgressWindow:
    case PivrantorRequest::SetProgressWindowVisible:
    case PivrantorRequest::ForceMigrationOnNextReboot:
    case PivrantorRequest::ReportMigrationFailure:
        return true;
    default:
        return false;
    }
}

// The keyed archive of the results dictionary; none when there is nothing to send.
std::optional<common::Bytes> archivedResults(const std::optional<common::Value>& results) {
    if (!results || results->size() == 0) return std::nullopt;
    auto archive = common::archive::archiveValue(*results);
    if (!archive) {
        migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy did archive plugin results with length 0 error %{public}@", archive.error());
        return std::nullopt;
    }
    auto bytes = common::plist::write(*archive, common::plist::Format::Binary);
    migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy did archive plugin results with length %zu error %{public}@",
                 bytes ? bytes->size() : 0, bytes ? std::optional<common::Error>() : bytes.error());
    if (!bytes || bytes->empty()) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

void MigratorProxy::accept(platform::ipc::Connection connection) {
    ConnectionProxy::accept(std::shared_ptr<MigratorProxy>(new MigratorProxy(std::move(connection))), "Pivrantor");
}

void MigratorProxy::handleMessage(const platform::ipc::Message& message) {
    const std::int64_t id = message.body().int64At(kMessageIdKey).value_or(-1);
    const pid_t pid = message.peer().pid();
    const void* event = &message;
    migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy handling event %p msgID %lld from client pid %d", event, id, pid);
    const auto deadline = platform::Deadline::after(kRequestKeepAlive);
    if (id < 0 || id > static_cast<std::int64_t>(PivrantorRequest::MigrationPluginResults)) {
        migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy received invalid message ID (%lld)", id);
        return;
    }
    const auto request = static_cast<PivrantorRequest>(id);
    auto reply = message.createReply();
    if (needsControlEntitlement(request) && !message.peer().hasEntitlement(kPivrantorControlEntitlement)) {
        migrationLog(kMigratorProxyCaller, kLogLevelError, "Refusing msgID %lld from client pid %d: it lacks the %{public}s entitlement", id,
                     pid, std::string(kPivrantorControlEntitlement));
        if (reply) {
            reply->body().set("error", common::Error(common::PlatformError::NotEntitled, "not entitled").toValue());
            std::move(*reply).send();
        }
        return;
    }

    platform::ipc::beginTransaction();
    // Ends the request's transaction once its deadline has passed and its replies are out.
    auto done = [connection = connection_, deadline, event, id, pid] {
        migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy did complete for event %p msgID %lld from client pid %d.", event,
                     id, pid);
        Queue::main().afterDeadline(deadline, [connection, event, id, pid] {
            migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy event %p blocking on send barrier for client pid %d", event, pid);
            connection.barrier([event, id, pid] {
                migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy event %p barrier satisfied for client pid %d", event, pid);
                platform::ipc::endTransaction();
                migrationLog(kMigratorProxyCaller, kLogLevelDebug,
                             "VPMigratorProxy did end transaction for event %p msgID %lld from client pid %d. will attempt to exit clean.",
                             event, id, pid);
                platform::ipc::exitWhenClean();
            });
        });
    };
    const auto sent = [&](std::string_view what) {
        migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy did send response for event %p msgID %lld to client pid %d.%{public}s",
                     event, id, pid, std::string(what));
    };
    const common::Value& body = message.body();

    switch (request) {
    case PivrantorRequest::Migrate: {
        MigrateRequest migrate;
        migrate.checkNecessity = body.boolAt(kCheckNecessityKey).value_or(false);
        if (const std::string* plugin = body.stringAt(kLastRelevantPluginKey)) migrate.lastRelevantPlugin = *plugin;
        migrate.testMigrationInfrastructureOnly = body.boolAt(kTestMigrationInfrastructureOnlyKey).value_or(false);
        migrate.clientPid = pid;
        auto shared = std::make_shared<std::optional<platform::ipc::Reply>>(std::move(reply));
        migrator_.migrate(
            migrate,
            [shared, event, pid](std::int64_t result) {
                migrationLog(kMigratorProxyCaller, kLogLevelDebug, "VPMigratorProxy event %p will send migration result %lld to client pid %d",
                             event, result, pid);
                if (!*shared) return;
                (*shared)->body().set(std::string(kMigrationResultKey), common::Value::int64(result));
                std::move(**shared).send();
                shared->reset();
            },
            [done] {
                platform::ipc::beginTransaction();
                Queue::main().after(kMigrationKeepAlive, [] { platform::ipc::endTransaction(); });
                done();
            });
        return;
    }
    case PivrantorRequest::ListPlugins: {
        common::Array descriptions;
        for (std::string& description : migrator_.orderedPluginDescriptions()) descriptions.emplace_back(std::move(description));
        if (reply) {
            reply->body().set(std::string(kResultsKey), std::move(descriptions));
            std::move(*reply).send();
        }
        return done();
    }
    case PivrantorRequest::TestProgressWindow:
        // No reply: the client must not wait for one.
        return migrator_.testMigrationUI(body.boolAt(kProgressKey).value_or(false), body.boolAt(kInvertKey).value_or(false),
                                         done);
    case PivrantorRequest::SetProgressWindowVisible: {
        common::Value details{common::Dictionary{}};
        details.set(std::string(kProgressWindowVisibilityKey), body.boolAt(kVisibleKey).value_or(false));
        platform::NotificationCenter::defaultCenter().post(std::string(kChangeProgressWindowVisibilityNotification), nullptr,
                                                           std::move(details));
        if (reply) {
            reply->body().set(std::string(kSuccessKey), true);
            std::move(*reply).send();
        }
        sent(" will attempt to exit clean.");
        return done();
    }
    case PivrantorRequest::ForceMigrationOnNextReboot:
        migrator_.forceMigrationOnNextReboot();
        if (reply) std::move(*reply).send();
        return done();
    case PivrantorRequest::IsMigrationNeeded: {
        const bool needed = migrator_.isMigrationNeeded(pid);
        if (reply) {
            reply->body().set(std::string(kIsMigrationNeededKey), needed);
            std::move(*reply).send();
        }
        sent(std::string(" Migration Needed? ") + (needed ? "YES" : "NO"));
        return done();
    }
    case PivrantorRequest::UserDataDisposition: {
        const std::uint64_t bits = migrator_.userDataDisposition();
        if (reply) {
            reply->body().set(std::string(kDispositionKey), common::Value::uint64(bits));
            std::move(*reply).send();
        }
        char text[32];
        std::snprintf(text, sizeof text, " User data disposition %llx", static_cast<unsigned long long>(bits));
        sent(text);
        return done();
    }
    case PivrantorRequest::PreviousBuildVersion: {
        const auto previous = migrator_.previousBuildVersion();
        if (reply) {
            if (previous) reply->body().set(std::string(kPreviousBuildVersionKey), *previous);
            std::move(*reply).send();
        }
        sent(" Previous build version " + previous.value_or("(null)"));
        return done();
    }
    case PivrantorRequest::ReportMigrationFailure:
        migrator_.reportMigrationFailure();
        if (reply) std::move(*reply).send();
        sent("");
        return done();
    case PivrantorRequest::MigrationPhaseDescription: {
        const auto phase = MigrationState::shared().migrationPhaseDescription();
        if (reply) {
            if (phase) reply->body().set(std::string(kDescriptionKey), *phase);
            std::move(*reply).send();
        }
        sent("");
        return done();
    }
    case PivrantorRequest::MigrationPluginResults: {
        auto archived = archivedResults(MigrationState::shared().pluginResults());
        if (reply) {
            if (archived) reply->body().set(std::string(kResultsKey), std::move(*archived));
            std::move(*reply).send();
        }
        sent("");
        return done();
    }
    }
}

}  // namespace pivrantor
