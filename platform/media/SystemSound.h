#pragma once
// System sounds of the audio toolbox: playing one by its identifier, and a completion that runs
// on a queue once the sound (and its haptic) has finished. There is no audio here: a play is
// recorded (playedSystemSounds) and "finishes" after the device profile's
// kSystemSoundDurationProperty seconds (default kDefaultSystemSoundDuration; a negative value:
// never). Completions are per sound identifier, as the toolbox keeps them. Thread-safe.

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/dispatch/Queue.h"

namespace platform::media {

using SystemSoundID = std::uint32_t;

inline constexpr const char* kSystemSoundDurationProperty = "SystemSoundDuration";
inline constexpr double kDefaultSystemSoundDuration = 0.5;

void AudioServicesAddSystemSoundCompletion(SystemSoundID sound, Queue queue, std::function<void(SystemSoundID)> completion);
void AudioServicesRemoveSystemSoundCompletion(SystemSoundID sound);
void AudioServicesPlaySystemSound(SystemSoundID sound);

// The sounds this process played, in order.
std::vector<SystemSoundID> playedSystemSounds();

}  // namespace platform::media
