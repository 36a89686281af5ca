#pragma once
// kestord's records in the installation framework's transaction log (party 7): one when the
// work on an identifier starts and one when it ends, with its outcome.

#include <cstdint>
#include <span>
#include <string>

#include "common/log/Argument.h"

namespace kestor {

enum KXTransactionOperation : std::uint32_t {
    KXTransactionInstallPatchUpdate = 1,
    KXTransactionInstallParallelPlaceholder = 2,
    KXTransactionInstallPlaceholderUpdate = 3,
    KXTransactionInstallPlaceholder = 4,
    KXTransactionInstallNew = 5,
    KXTransactionInstallDemoteToPlaceholder = 6,
    KXTransactionInstallPromoteFromPlaceholder = 7,
    KXTransactionInstallUnknown = 8,
    KXTransactionUninstallParallelPlaceholder = 9,
    KXTransactionUninstallPlaceholder = 10,
    KXTransactionUninstallApplication = 11,
    KXTransactionUninstallUserDataOnly = 12,
};
enum KXTransactionPhase : std::uint32_t { KXTransactionStart = 1, KXTransactionEnd = 2, KXTransactionStartAsynch = 3 };

inline constexpr std::uint64_t kKXTransactionParty = 7;

const char* KXTransactionOperationText(std::uint32_t operationType);
const char* KXTransactionPhaseText(std::uint32_t phase);

// The description is `format` filled with the arguments when a format is given; else, for the
// end phase, "<Success|Fail> (<phase>) : <operation>", for other phases "<phase> : <operation>".
void KXLogTransactionStepV(std::uint32_t operationType, std::uint32_t phase, bool success, const std::string& bundleID,
                           const char* format, std::span<const common::log::Argument> arguments);

template <class... Args>
void KXLogTransactionStep(std::uint32_t operationType, std::uint32_t phase, bool success, const std::string& bundleID,
                          const char* format = nullptr, Args&&... args) {
    common::log::withArguments(
        [&](std::span<const common::log::Argument> packed) {
            KXLogTransactionStepV(operationType, phase, success, bundleID, format, packed);
        },
        std::forward<Args>(args)...);
}

}  // namespace kestor
