#pragma once
// What the framework's stand-ins did, and what tests script for them, across the processes of
// one device root: every event (audio session categories, players started, paused and ended,
// torch changes, find-me runs, separation-manager calls) is one record, in order, in the feed
// kRecordFeed; scripted behaviour is kept in shared state (`Controls`), read afresh at each
// use; a player's interruption travels on the feed kInterruptionFeed to every playing player.
//
// A record is a dictionary: "Event" (a kEvent… name), "Pid" (the recording process) and the
// event's own keys.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::separation {

inline constexpr std::string_view kRecordFeed = "separation-record";
inline constexpr std::string_view kInterruptionFeed = "separation-interruptions";

inline constexpr std::string_view kEventKey = "Event";
inline constexpr std::string_view kPidKey = "Pid";

// Audio: "Category", "Failed" (bool).
inline constexpr std::string_view kEventAudioSessionCategory = "AudioSessionCategory";
// "File" (device path), "ClientName", "ClientPriority", "Category".
inline constexpr std::string_view kEventPlay = "Play";
inline constexpr std::string_view kEventPause = "Pause";
// "Reason": "End", "Failed" or "Interrupted".
inline constexpr std::string_view kEventPlayerEnded = "PlayerEnded";
// Torch: "On" (bool); absent and lock failures.
inline constexpr std::string_view kEventTorchMode = "TorchMode";
inline constexpr std::string_view kEventTorchAbsent = "TorchAbsent";
inline constexpr std::string_view kEventTorchLockFailed = "TorchLockFailed";
// The find-me tool: "Phase": "Started" or "Ended".
inline constexpr std::string_view kEventFindMe = "FindMe";
// The separation manager: "Created"; "SetDelegate" ("HasDelegate", "HasQueue"); "SetMode"
// ("Mode"); "SetIdentifier" ("Identifier"); "SetProximityChangeHandler" ("HasHandler");
// "BeginMonitoring"; "StopMonitoring". Each under kEventManager with "Call".
inline constexpr std::string_view kEventManager = "SeparationManager";

// Scripted behaviour, off until set.
struct Controls {
    bool audioSessionCategoryFails = false;  // setting a category answers an error
    bool playerFailsToPlayToEnd = false;      // a started player fails at once
    bool torchAbsent = false;                 // the capture device has no torch
    bool torchLockFails = false;              // locking it for configuration fails
    bool holdFindMe = false;                  // the find-me tool runs until this is cleared

    static Controls current();
    common::Result<void> apply() const;  // makes these the current controls
};

common::Result<void> record(std::string_view event, common::Dictionary details = {});
// Every record so far, in order (empty before the first).
std::vector<common::Dictionary> records();
// The records of one event.
std::vector<common::Dictionary> recordsOf(std::string_view event);
// Interrupts every player playing now, in any process of the root.
common::Result<void> interruptPlayers();

}  // namespace platform::separation
