#pragma once
// The media frameworks as the find-locally daemon plays its sound: an auxiliary audio session
// with its category, and a queue player of one sound file with a client name and priority.
// There is no audio here: what the session and the player are asked is recorded
// (SeparationRecord.h), and a started player reaches the end of its item after the file's
// duration (an AIFF file's own frames and rate) on the uptime clock, which tests move ahead.
// Ends are posted on the default notification centre with the player as object:
// kPlayerItemDidPlayToEndTime, kPlayerItemFailedToPlayToEndTime (an unreadable file, or the
// scripted failure) and kPlayerPlaybackWasInterrupted (interruptPlayers()). Pausing stops the
// play and posts nothing. Main queue only.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"
#include "platform/simfeed/Feed.h"

namespace platform::separation {

inline constexpr const char* kPlayerItemDidPlayToEndTime = "com.tamsor.media.queue-player.did-play-to-end";
inline constexpr const char* kPlayerItemFailedToPlayToEndTime = "com.tamsor.media.queue-player.failed-to-play-to-end";
inline constexpr const char* kPlayerPlaybackWasInterrupted = "com.tamsor.media.queue-player.interrupted";

inline constexpr std::string_view kAudioSessionCategoryZolvarPhone = "AVAudioSessionCategoryZolvarPhone";

class AuxiliaryAudioSession {
public:
    // Fails when the category is refused (scripted with Controls::audioSessionCategoryFails).
    common::Result<void> setCategory(std::string category);
    const std::string& category() const { return category_; }

private:
    std::string category_;
};

// Seconds of sound in an AIFF file (frames / sample rate of its COMM chunk); none when the file
// is not one.
std::optional<double> aiffDuration(const std::filesystem::path& hostPath);

class QueuePlayer : public std::enable_shared_from_this<QueuePlayer> {
public:
    // `fileURL` is a device path.
    static std::shared_ptr<QueuePlayer> withURL(std::string fileURL);
    ~QueuePlayer();

    void setClientName(std::string name) { clientName_ = std::move(name); }
    void setClientPriority(std::int64_t priority) { clientPriority_ = priority; }
    void setAudioSession(std::shared_ptr<AuxiliaryAudioSession> session) { session_ = std::move(session); }
    const std::string& clientName() const { return clientName_; }
    std::int64_t clientPriority() const { return clientPriority_; }
    bool isPlaying() const { return playing_; }

    void play();
    void pause();

private:
    explicit QueuePlayer(std::string fileURL) : fileURL_(std::move(fileURL)) {}
    void ended(const char* notification, const char* reason);

    const std::string fileURL_;
    std::string clientName_;
    std::int64_t clientPriority_ = 0;
    std::shared_ptr<AuxiliaryAudioSession> session_;
    bool playing_ = false;
    Timer endTimer_;
    simfeed::FeedWatcher interruptions_;
};

}  // namespace platform::separation
