#pragma once
// The process's shared audio session: its category and options say how the process's sounds
// mix with those of others. There is no audio output here; the session keeps what the process
// chose, for whatever plays in it to read. Thread-safe.

#include <cstdint>

#include "common/core/Result.h"

namespace platform::media {

enum class AudioSessionCategory { SoloAmbient, Ambient, Playback, Record, PlayAndRecord };
// Category options, a bit mask.
inline constexpr std::uint64_t kAudioSessionMixWithOthers = 1;
inline constexpr std::uint64_t kAudioSessionDuckOthers = 2;

class AudioSession {
public:
    static AudioSession& sharedInstance();

    // Fails (and changes nothing) for options outside the known bits.
    common::Result<void> setCategory(AudioSessionCategory category, std::uint64_t options);
    AudioSessionCategory category() const;
    std::uint64_t categoryOptions() const;

private:
    AudioSession() = default;
};

}  // namespace platform::media
