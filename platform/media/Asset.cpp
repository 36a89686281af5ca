/*
 * Reads a movie file into an asset and strings ranges of asset tracks into a composition. A track
 * shares ownership of its asset, so the segments that hold tracks keep their movies alive.
 * Insertion keeps the segments sorted by start, and sourceAt relies on that order to turn a
 * composition time into a movie and a time within it.
 */
#include "platform/media/Asset.h"

#include <algorithm>

namespace platform::media {

std::shared_ptr<Asset> Asset::withURL(const std::filesystem::path& hostPath) {
    auto asset = std::make_shared<Asset>();
    asset->url_ = hostPath;
    // The asset refers to itself weakly, so videoTracks can hand out owning pointers without a
    // cycle that would keep it alive for good.
    asset->self_ = asset;
    auto movie = MovieDescriptor::read(hostPath);
    if (movie) asset->movie_ = std::move(*movie);
    else asset->error_ = movie.error();
    return asset;
}

MediaTime Asset::duration() const { return movie_ ? MediaTime::fromSeconds(movie_->duration) : MediaTime::zero(); }

std::vector<AssetTrack> Asset::videoTracks() const {
    if (!movie_) return {};
    return {AssetTrack{self_.lock(), {MediaTime::zero(), duration()}}};
}

common::Result<void> Composition::insertTimeRange(const MediaTimeRange& range, const AssetTrack& track, MediaTime at) {
    if (!track.asset || !track.asset->movie())
        return common::fail(common::PlatformError::Invalid, "the track has no movie to insert");
    if (!range.start.isValid() || !range.duration.isValid() || range.start.seconds() < 0 ||
        range.start.seconds() + range.duration.seconds() > track.timeRange.duration.seconds() + 1e-9)
        return common::fail(common::PlatformError::Invalid, "the time range lies outside the track");
    // Pieces starting at or after the insertion point move later by the inserted length: putting 2
    // s at 0 moves a piece from 0 to 2.
    const double shift = range.duration.seconds();
    for (Segment& s : segments_)
        if (s.at.seconds() >= at.seconds() - 1e-12) s.at = MediaTime::fromSeconds(s.at.seconds() + shift);
    segments_.push_back({track, range, at});
    std::sort(segments_.begin(), segments_.end(), [](const Segment& a, const Segment& b) { return a.at < b.at; });
    return {};
}

MediaTime Composition::duration() const {
    double end = 0;
    for (const Segment& s : segments_) end = std::max(end, s.at.seconds() + s.sourceRange.duration.seconds());
    return MediaTime::fromSeconds(end);
}

std::optional<std::pair<const MovieDescriptor*, double>> Composition::sourceAt(double seconds) const {
    for (const Segment& s : segments_) {
        const double begin = s.at.seconds(), end = begin + s.sourceRange.duration.seconds();
        // A piece owns its start but not its end, except that the last also answers from its end
        // on. With three 2 s pieces, 2 falls in the second, and 7 gives the third movie at min(7,
        // 6) - 4 = 2.
        if (seconds >= begin && (seconds < end || &s == &segments_.back()))
            return std::pair{s.source.asset->movie(), s.sourceRange.start.seconds() + std::min(seconds, end) - begin};
    }
    return std::nullopt;
}

}  // namespace platform::media
