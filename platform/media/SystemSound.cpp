/*
 * Records each played system sound and, after the configured duration, runs the completion
 * registered for it on that completion's queue. Registrations and the play history share one
 * process-wide state behind a mutex. A play notes the generation of the registration it found, and
 * the delayed block looks the sound up again to check that the same registration still stands.
 */
#include "platform/media/SystemSound.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include "common/log/Log.h"
#include "platform/device/Device.h"

namespace platform::media {

namespace {

const common::Log kSoundLog{"com.tamsor.media", "sound"};

struct Completion {
    Queue queue;
    std::function<void(SystemSoundID)> block;
    std::uint64_t generation = 0;
};

struct Sounds {
    std::mutex mutex;
    std::map<SystemSoundID, Completion> completions;
    std::vector<SystemSoundID> played;
    std::uint64_t generation = 0;
};

Sounds& sounds() {
    static Sounds* all = new Sounds;  // lives through static destruction
    return *all;
}

// Read afresh on each play, so a changed device property takes effect from the next sound. A
// missing or non-numeric value falls back to the default.
double soundDuration() {
    auto value = device::Device::shared().property(kSystemSoundDurationProperty);
    return value && value->asDouble() ? *value->asDouble() : kDefaultSystemSoundDuration;
}

}  // namespace

void AudioServicesAddSystemSoundCompletion(SystemSoundID sound, Queue queue, std::function<void(SystemSoundID)> completion) {
    auto& all = sounds();
    std::lock_guard lock(all.mutex);
    // A sound holds one completion, so adding again replaces the earlier one. The fresh generation
    // also cuts off plays in progress: one started under generation 1 finds 2 when it ends and
    // runs nothing.
    all.completions[sound] = Completion{std::move(queue), std::move(completion), ++all.generation};
}

void AudioServicesRemoveSystemSoundCompletion(SystemSoundID sound) {
    auto& all = sounds();
    std::lock_guard lock(all.mutex);
    all.completions.erase(sound);
}

void AudioServicesPlaySystemSound(SystemSoundID sound) {
    auto& all = sounds();
    std::optional<Completion> completion;
    {
        // The lock covers only the record and the copy of the registration; logging, the device
        // property and the queue are used after its release.
        std::lock_guard lock(all.mutex);
        all.played.push_back(sound);
        if (auto found = all.completions.find(sound); found != all.completions.end()) completion = found->second;
    }
    // No audio here: the log tells which sound a person would have heard.
    kSoundLog.log("Playing system sound %u", static_cast<unsigned>(sound));
    const double duration = soundDuration();
    if (!completion || duration < 0) return;
    // The completion registered when the sound started runs, unless it was removed or replaced.
    const std::uint64_t generation = completion->generation;
    completion->queue.after(std::chrono::duration_cast<Duration>(std::chrono::duration<double>(duration)), [sound, generation] {
        std::function<void(SystemSoundID)> block;
        {
            auto& all = sounds();
            std::lock_guard lock(all.mutex);
            auto found = all.completions.find(sound);
            if (found == all.completions.end() || found->second.generation != generation) return;
            // The block is copied out and called after the lock is released, because it may itself
            // add or remove completions and the mutex is not recursive. The registration stays in
            // the map, so it serves later plays too.
            block = found->second.block;
        }
        block(sound);
    });
}

std::vector<SystemSoundID> playedSystemSounds() {
    auto& all = sounds();
    std::lock_guard lock(all.mutex);
    return all.played;
}

}  // namespace platform::media
