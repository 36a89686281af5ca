#pragma once
// The framework's analytics submissions of the clock-face daemon.

#include <cstdint>

namespace platform::clockface {

// The style of the face the wearer settled on.
void submitSelectedFace(std::int32_t style);

// One sync message applied or refused (its type), and one sending sync session.
void submitSyncMessage(std::int64_t messageType, bool applied);
struct SyncSessionMetrics {
    bool isResetSync = false;
    std::uint64_t changesSent = 0;
    std::uint64_t bytesSent = 0;
    bool didSucceed = false;
};
void submitSyncSession(const SyncSessionMetrics& metrics);

}  // namespace platform::clockface
