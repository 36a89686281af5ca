#pragma once
// The wearer's side of alerts, for the command-line tool and for tests: the alerts waiting for
// an answer, and answering one as if the wearer pressed a button. wrist-alertd grants both to
// root and to holders of "com.tamsor.platform.alerts.respond" only.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/alerts/Alert.h"

namespace platform::alerts {

struct PendingAlert {
    std::uint64_t id = 0;
    pid_t requester = 0;
    Alert alert;
};

// Oldest first. Blocking.
common::Result<std::vector<PendingAlert>> listPendingAlerts();
// NotFound when no such alert waits; Malformed for a button the alert lacks, or text for an
// alert without a text field. Blocking.
common::Result<void> answerAlert(std::uint64_t id, AlertButton button, std::string text = {});

}  // namespace platform::alerts
