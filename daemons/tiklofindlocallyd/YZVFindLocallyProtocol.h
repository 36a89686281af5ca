#pragma once
// What the find-locally daemon shares with its local clients and the phone: its job, the two
// XPC interfaces (the one it exports, the one each client exports), the channel and its
// message types, and the notifications it reacts to.

#include <cstdint>
#include <string_view>

#include "platform/ipc/ProxyInterface.h"

namespace tiklofindlocallyd {

inline constexpr std::string_view kJobLabel = "com.tamsor.tiklofindlocallyd";
inline constexpr std::string_view kChannel = "com.tamsor.private.ferrit.zolvarlocaldevice";

// Message types, the same for requests and responses.
inline constexpr std::uint16_t kPlaySoundType = 1;
inline constexpr std::uint16_t kPlaySoundAndFlashType = 2;

// The daemon's exported interface: one-way, no arguments.
inline constexpr std::string_view kPlaySoundRemotelySelector = "playSoundRemotely";
inline constexpr std::string_view kPlaySoundAndFlashRemotelySelector = "playSoundAndFlashRemotely";
const platform::ipc::ProxyInterface& zolvarControllerInterface();

// The interface each client exports: its application identifier (a reply with a string) and the
// phone's answers (one-way, a boolean).
inline constexpr std::string_view kApplicationIdentifierSelector = "applicationIdentifierWithReply:";
inline constexpr std::string_view kPlayedSoundSelector = "playedSound:";
inline constexpr std::string_view kPlayedSoundAndLEDSelector = "playedSoundAndLED:";
const platform::ipc::ProxyInterface& whereIsMyCompanionInterface();

// The system notifications: stop every alert, play the sound, play it with the flash step.
inline constexpr std::string_view kCancelAllAlertsNotification = "3780-9e0b-fded-d875-7ab7-ac8e";
inline constexpr std::string_view kPlaySoundNotification = "1def-b278-bc84-97f5-8ec2-2b7a";
inline constexpr std::string_view kPlaySoundAndFlashNotification = "7e6e-6f4c-e43b-89f6-6a8c-af04";

}  // namespace tiklofindlocallyd
