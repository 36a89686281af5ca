#pragma once
// Assets and compositions. An asset is a movie file (MovieDescriptor.h) with one video track; a
// mutable composition strings time ranges of asset tracks together on its own video track.

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/core/Result.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieDescriptor.h"

namespace platform::media {

class Asset;

struct AssetTrack {
    std::shared_ptr<const Asset> asset;
    MediaTimeRange timeRange;
};

class Asset {
public:
    // Reads the movie at once; an unreadable one gives an asset with no tracks and its error.
    static std::shared_ptr<Asset> withURL(const std::filesystem::path& hostPath);

    const std::filesystem::path& url() const { return url_; }
    MediaTime duration() const;
    std::vector<AssetTrack> videoTracks() const;
    const MovieDescriptor* movie() const { return movie_ ? &*movie_ : nullptr; }
    const std::optional<common::Error>& error() const { return error_; }

private:
    std::filesystem::path url_;
    std::optional<MovieDescriptor> movie_;
    std::optional<common::Error> error_;
    std::weak_ptr<Asset> self_;
};

// A film made of pieces of others, in order; what a player shows at time t is the piece there.
class Composition {
public:
    struct Segment {
        AssetTrack source;
        MediaTimeRange sourceRange;
        MediaTime at;
    };
    // Inserts `range` of `track` at `at`, moving what follows; fails for a range outside the
    // track or a track without an asset.
    common::Result<void> insertTimeRange(const MediaTimeRange& range, const AssetTrack& track, MediaTime at);
    MediaTime duration() const;
    const std::vector<Segment>& segments() const { return segments_; }
    // The piece at `seconds` and the time within its movie.
    std::optional<std::pair<const MovieDescriptor*, double>> sourceAt(double seconds) const;

private:
    std::vector<Segment> segments_;
};

}  // namespace platform::media
