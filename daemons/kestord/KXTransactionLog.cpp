#include "daemons/kestord/KXTransactionLog.h"

#include "common/log/Format.h"
#include "platform/install/TransactionLog.h"

namespace kestor {

const char* KXTransactionOperationText(std::uint32_t operationType) {
    static constexpr const char* kTexts[] = {
        "Install (Patch Update)",       "Install (Parallel Placeholder)",    "Install (Placeholder Update)",
        "Install (Placeholder)",        "Install (New)",                     "Install (Demote To Placeholder)",
        "Install (Promote From Placeholder)", "Install (Unknown Type)",       "Uninstall (Parallel Placeholder)",
        "Uninstall (Placeholder)",      "Uninstall (Application)",           "Uninstall (User Data Only)",
    };
    return operationType >= 1 && operationType <= 12 ? kTexts[operationType - 1] : "Unknown";
}

const char* KXTransactionPhaseText(std::uint32_t phase) {
    switch (phase) {
    case KXTransactionStart: return "Start";
    case KXTransactionEnd: return "End";
    case KXTransactionStartAsynch: return "Start (Asynch)";
    default: return "Unknown Phase";
    }
}

void KXLogTransactionStepV(std::uint32_t operationType, std::uint32_t phase, bool success, const std::string& bundleID,
                           const char* format, std::span<const common::log::Argument> arguments) {
    const char* phaseText = KXTransactionPhaseText(phase);
    std::string description;
    if (format) description = common::log::formatMessage(format, arguments, {.privacy = common::log::Privacy::Reveal});
    else if (phase == KXTransactionEnd)
        description = std::string(success ? "Success" : "Fail") + " (" + phaseText + ") : " + KXTransactionOperationText(operationType);
    else description = std::string(phaseText) + " : " + KXTransactionOperationText(operationType);
    platform::install::TransactionLog::logStep(operationType, kKXTransactionParty, phase, success, bundleID, description);
}

}  // namespace kestor
