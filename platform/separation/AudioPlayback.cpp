#include "platform/separation/AudioPlayback.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <vector>

#include "common/fs/DeviceRoot.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/separation/SeparationRecord.h"

namespace platform::separation {

namespace {

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The 80-bit IEEE extended number of an AIFF sample rate.
double extended80(const unsigned char* p) {
    const int exponent = ((p[0] & 0x7f) << 8 | p[1]) - 16383;
    std::uint64_t mantissa = 0;
    for (int i = 2; i < 10; ++i) mantissa = mantissa << 8 | p[i];
    const double value = std::ldexp(static_cast<double>(mantissa), exponent - 63);
    return (p[0] & 0x80) ? -value : value;
}

}  // namespace

common::Result<void> AuxiliaryAudioSession::setCategory(std::string category) {
    const bool fails = Controls::current().audioSessionCategoryFails;
    (void)record(kEventAudioSessionCategory, {{"Category", common::Value(category)}, {"Failed", common::Value(fails)}});
    if (fails) return common::fail(common::Error("AVAudioSessionErrorDomain", 560161140, "the category was refused"));
    category_ = std::move(category);
    return {};
}

std::optional<double> aiffDuration(const std::filesystem::path& hostPath) {
    std::ifstream in(hostPath, std::ios::binary);
    unsigned char header[12];
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    if (std::memcmp(header, "FORM", 4) != 0 || std::memcmp(header + 8, "AIFF", 4) != 0) return std::nullopt;
    unsigned char chunk[8];
    while (in.read(reinterpret_cast<char*>(chunk), sizeof chunk)) {
        const std::uint32_t size = bigEndian32(chunk + 4);
        if (std::memcmp(chunk, "COMM", 4) == 0) {
            unsigned char comm[18];
            if (size < sizeof comm || !in.read(reinterpret_cast<char*>(comm), sizeof comm)) return std::nullopt;
            const double rate = extended80(comm + 8);
            if (!(rate > 0) || !std::isfinite(rate)) return std::nullopt;
            return bigEndian32(comm + 2) / rate;
        }
        // Chunks are padded to an even size.
        in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
    }
    return std::nullopt;
}

std::shared_ptr<QueuePlayer> QueuePlayer::withURL(std::string fileURL) {
    return std::shared_ptr<QueuePlayer>(new QueuePlayer(std::move(fileURL)));
}

QueuePlayer::~QueuePlayer() {
    if (endTimer_) endTimer_.cancel();
    interruptions_.cancel();
}

void QueuePlayer::play() {
    if (playing_) return;
    playing_ = true;
    (void)record(kEventPlay, {{"File", common::Value(fileURL_)},
                              {"ClientName", common::Value(clientName_)},
                              {"ClientPriority", common::Value::int64(clientPriority_)},
                              {"Category", common::Value(session_ ? session_->category() : std::string())}});
    std::weak_ptr<QueuePlayer> weak = weak_from_this();
    auto watched = simfeed::FeedWatcher::watch(kInterruptionFeed, Queue::main(), [weak](const common::Value&) {
        if (auto self = weak.lock(); self && self->playing_) self->ended(kPlayerPlaybackWasInterrupted, "Interrupted");
    });
    if (watched) interruptions_ = std::move(*watched);
    const auto duration = aiffDuration(common::fs::hostPath(fileURL_));
    if (!duration || Controls::current().playerFailsToPlayToEnd) {
        Queue::main().async([weak] {
            if (auto self = weak.lock(); self && self->playing_) self->ended(kPlayerItemFailedToPlayToEndTime, "Failed");
        });
        return;
    }
    endTimer_ = Timer::start(Queue::main(), std::chrono::duration_cast<Duration>(std::chrono::duration<double>(*duration)),
                             Repeat::Once, [weak] {
                                 if (auto self = weak.lock(); self && self->playing_)
                                     self->ended(kPlayerItemDidPlayToEndTime, "End");
                             });
}

void QueuePlayer::pause() {
    (void)record(kEventPause);
    if (!playing_) return;
    playing_ = false;
    if (endTimer_) endTimer_.cancel();
    interruptions_.cancel();
}

void QueuePlayer::ended(const char* notification, const char* reason) {
    playing_ = false;
    if (endTimer_) endTimer_.cancel();
    interruptions_.cancel();
    (void)record(kEventPlayerEnded, {{"Reason", common::Value(reason)}, {"ClientName", common::Value(clientName_)}});
    // The observers may drop the last reference to this player.
    auto self = shared_from_this();
    NotificationCenter::defaultCenter().post(notification, this);
}

}  // namespace platform::separation
