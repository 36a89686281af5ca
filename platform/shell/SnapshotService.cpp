/*
 * Stands in for the snapshot service by writing each request as a dictionary to a single feed,
 * where the order of calls can be read back. The public methods differ in the fields they add and
 * share one helper for the append. Registration is the one call that also answers its caller,
 * through a completion on a global queue.
 */
#include "platform/shell/SnapshotService.h"

#include "common/log/Log.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

namespace {

const common::Log kSnapshotLog{"com.tamsor.platform.shell", "snapshots"};

// The service's methods return nothing, so a failed append is logged here and goes no further.
void recordSnapshotCall(common::Value record) {
    if (auto appended = simfeed::append(kSnapshotCallsFeed, record); !appended) kSnapshotLog.error("Cannot record a snapshot call: %@", appended.error());
}

}  // namespace

// Built on the first call; the language makes that first construction happen once even when
// threads race for it.
SnapshotService& SnapshotService::shared() {
    static SnapshotService service;
    return service;
}

void SnapshotService::invalidateSnapshotForBundleId(std::string_view bundleID) {
    recordSnapshotCall(common::Value(common::Dictionary{{"Call", "invalidateSnapshot"}, {"BundleID", std::string(bundleID)}}));
}

void SnapshotService::setSnapshotContext(const SnapshotContext& context, std::string_view bundleID) {
    recordSnapshotCall(common::Value(
        common::Dictionary{{"Call", "setSnapshotContext"}, {"BundleID", std::string(bundleID)}, {"Valid", context.valid}}));
}

void SnapshotService::registerPrivilegedBackgroundClient(std::string_view bundleID, std::int64_t priority, double leeway,
                                                         bool usesBudget, RegistrationCompletion completion) {
    recordSnapshotCall(common::Value(common::Dictionary{{"Call", "registerPrivilegedBackgroundClient"},
                                                        {"BundleID", std::string(bundleID)},
                                                        {"Priority", common::Value(static_cast<long long>(priority))},
                                                        {"Leeway", leeway},
                                                        {"UsesBudget", usesBudget}}));
    // Queued after the record is written and not called in place, so the caller never gets its
    // completion inside this call. The completion is moved along because it can be called only
    // once.
    Queue::global().async([completion = std::move(completion)]() mutable { std::move(completion)(std::nullopt); });
}

void SnapshotService::setSnapshotRequest(const SnapshotRequest& request, std::string_view bundleID) {
    common::Array dates;
    // Only the dates are kept, in schedule order; an item's `userInfo` is not recorded. An empty
    // schedule gives an empty Dates array.
    for (const auto& item : request.schedule) dates.emplace_back(item.date);
    recordSnapshotCall(common::Value(common::Dictionary{{"Call", "setSnapshotRequest"},
                                                        {"BundleID", std::string(bundleID)},
                                                        {"Dates", common::Value(std::move(dates))},
                                                        {"FileProtectionClass", request.fileProtectionClass}}));
}

}  // namespace platform::shell
