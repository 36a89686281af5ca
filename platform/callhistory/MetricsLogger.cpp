#include "platform/callhistory/MetricsLogger.h"

#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/notecenter/NoteCenter.h"
#include "platform/telemetry/Telemetry.h"

namespace platform::callhistory {

namespace {

const common::Log kMetricsLog{"com.tamsor.callhistory", "Metrics"};

void submitFields(std::uint32_t identifier, const common::Value& fields) {
    auto payload = common::plist::writeBinary(fields);
    if (!payload) {
        kMetricsLog.error("Could not encode metric %08x: %@", identifier, payload.error());
        return;
    }
    if (auto submitted = telemetry::submitWirelessMetric(identifier, *payload); !submitted)
        kMetricsLog.error("Could not submit metric %08x: %@", identifier, submitted.error());
}

}  // namespace

CHMetricsLogger& CHMetricsLogger::shared() {
    static CHMetricsLogger* logger = new CHMetricsLogger();  // for the life of the process
    return *logger;
}

CHMetricsLogger::CHMetricsLogger() : queue_(Queue::serial("com.tamsor.callhistory.metrics")) {}

void CHMetricsLogger::entitlementRejection(pid_t pid) {
    common::Value fields(common::Dictionary{});
    fields.set("pid", static_cast<std::int64_t>(pid));
    submitFields(kEntitlementRejectionMetric, fields);
}

void CHMetricsLogger::bootstrapBrask(std::int64_t errorCode) {
    common::Value fields(common::Dictionary{});
    fields.set("code", errorCode);
    submitFields(kBootstrapFailureMetric, fields);
}

void CHMetricsLogger::braskDatabaseMigrationFailure() { submitFields(kBootstrapMigrationFailureMetric, common::Value(common::Dictionary{})); }

void CHMetricsLogger::registerQueriableMetricCallback(QueryCallback callback, std::uint32_t identifier) {
    {
        std::lock_guard lock(mutex_);
        callbacks_[identifier] = std::move(callback);
    }
    hearTestQueries();
}

std::unique_ptr<CHMetricContainer> CHMetricsLogger::createMetricContainer(std::uint32_t identifier) {
    return std::make_unique<CHMetricContainer>(identifier);
}

bool CHMetricsLogger::submitMetric(const CHMetricContainer& container) {
    submitFields(container.identifier(), container.fields());
    return true;
}

bool CHMetricsLogger::query(std::uint32_t identifier) {
    QueryCallback callback;
    {
        std::lock_guard lock(mutex_);
        auto found = callbacks_.find(identifier);
        if (found == callbacks_.end()) return false;
        callback = found->second;
    }
    queue_.async([callback, identifier] { callback(identifier); });
    return true;
}

void CHMetricsLogger::hearTestQueries() {
    {
        std::lock_guard lock(mutex_);
        if (std::exchange(hearing_, true)) return;
    }
    auto& center = notecenter::NoteCenter::distributed();
    center.addObserver(this, std::string(kQueryMetricTestNotification), std::nullopt, [this](const notecenter::Note& note) {
        if (!note.userInfo) return;
        auto id = note.userInfo->find(std::string(kQueryMetricIdKey));
        if (id == note.userInfo->end() || !id->second.asInt64()) return;
        const auto identifier = static_cast<std::uint32_t>(*id->second.asInt64());
        if (!query(identifier)) kMetricsLog.info("No queryable metric %08x", identifier);
    });
    if (auto heard = center.hearOtherProcesses(); !heard) kMetricsLog.error("Cannot hear metric queries: %@", heard.error());
}

}  // namespace platform::callhistory
