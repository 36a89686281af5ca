/*
 * Reports a finished full sync to telemetry from a background queue, with the record count
 * coarsened first. A failed sync sends only its result, without count or rate.
 */
#include "daemons/contactferryd/sync/Metrics.h"

#include <memory>

#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "libs/messages/contactferry/ContactFerryMetrics.msg.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Transaction.h"
#include "platform/telemetry/Telemetry.h"

namespace contactferryd {

// For 12345 the power grows to 1000, where 12345 / 1000 = 12; integer division drops the rest,
// giving 12000.
std::uint64_t lawyerRound2(std::uint64_t value) {
    std::uint64_t power = 1;
    while (value / power >= 100) power *= 10;
    return value / power * power;
}

void reportFullSyncSuccess(bool success, std::uint32_t count, double rate) {
    // Shared with the block below, so the transaction outlives this call and ends only after the
    // submission was tried.
    auto transaction = std::make_shared<platform::ipc::NamedTransaction>("reportFullSyncSuccess");
    transaction->beginTransaction();
    platform::Queue::global().async([success, count, rate, transaction] {
        contactferry::TLMContactFerryFullSyncEvent event;
        event.setResult(success ? 0 : 1);
        if (success) {
            event.setApproximateRecordCount(lawyerRound2(count));
            // Zero, negative and NaN rates become 0, as a negative double has no defined unsigned
            // conversion.
            event.setRecordsPerSecond(rate > 0 ? static_cast<std::uint64_t>(rate) : 0);
        }
        if (!platform::telemetry::submitWirelessMetric(kFullSyncMetricContainer, event.data(), kFullSyncMetricComponent)) generalLog().error("Error submitting metrics.");
        transaction->endTransaction();
    });
}

}  // namespace contactferryd
