/*
 * Keeps the process's audio category and options in one shared state behind a mutex. The session
 * object itself holds no data: its setter and getters all go through that state and take its lock.
 */
#include "platform/media/AudioSession.h"

#include <mutex>

namespace platform::media {

namespace {

struct AudioSessionState {
    std::mutex mutex;
    AudioSessionCategory category = AudioSessionCategory::SoloAmbient;
    std::uint64_t options = 0;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
AudioSessionState& audioSessionState() {
    static AudioSessionState shared;
    return shared;
}

}  // namespace

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

common::Result<void> AudioSession::setCategory(AudioSessionCategory category, std::uint64_t options) {
    // Checked before anything is stored, so a refused call leaves the previous category and
    // options in place.
    if ((options & ~(kAudioSessionMixWithOthers | kAudioSessionDuckOthers)) != 0)
        return common::fail(common::PlatformError::Invalid, "unknown audio session category options");
    std::lock_guard lock(audioSessionState().mutex);
    audioSessionState().category = category;
    audioSessionState().options = options;
    return {};
}

AudioSessionCategory AudioSession::category() const {
    std::lock_guard lock(audioSessionState().mutex);
    return audioSessionState().category;
}

std::uint64_t AudioSession::categoryOptions() const {
    std::lock_guard lock(audioSessionState().mutex);
    return audioSessionState().options;
}

}  // namespace platform::media
