#pragma once
// The test API of the media remote-control stand-in, usable from any process of the device
// root: scripts what the framework inside the daemon does next, and reads what it was given.

#include <cstdint>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/mediaremote/RemoteControl.h"

namespace platform::mediaremote::testing {

// Every step returns once the daemon's framework has taken it, in the order the steps were made;
// one made while no daemon runs yet is taken when its framework starts (the call fails when none
// takes it within 20 s, yet the step stays queued).

// The next `count` registrations (or removals) of custom origins fail.
common::Result<void> failNextRegistrations(std::int64_t count);
common::Result<void> failNextRemovals(std::int64_t count);
// The next `count` removals are recorded as "removeCustomOriginHeld" and neither done nor
// answered until releaseHeldRemovals(), which does and answers them all.
common::Result<void> holdNextRemovals(std::int64_t count);
common::Result<void> releaseHeldRemovals();
// The wrist's media stack sends `command` to the origin's command handler; its statuses are
// recorded as {"Call": "commandCompleted", "Token": token, "Statuses": [...]}.
common::Result<void> sendCommand(std::int32_t originIdentifier, std::uint32_t command, const common::Dictionary& options,
                                 const std::string& token);
// The media stack asks the origin for a range of its playback queue; the answer is recorded as
// {"Call": "playbackQueueRequestCompleted", "Token", "Queue"}.
common::Result<void> requestPlaybackQueue(std::int32_t originIdentifier, std::int64_t location, std::int64_t length,
                                          bool includeMetadata, const std::string& token);
// What plays on the wrist itself: the local origin's state, which becomes the active now-playing origin.
common::Result<void> setLocalNowPlaying(const NowPlayingState& state);

// Every call recorded so far, and those named `call`.
common::Result<std::vector<common::Value>> calls();
std::vector<common::Value> callsNamed(const std::string& call);

}  // namespace platform::mediaremote::testing
