#pragma once
// The process's artwork cache, shared by every origin controller: artwork by digest, its total
// cost (bytes) kept under 1 MiB by dropping the oldest entries. Safe from any queue.

#include <cstddef>
#include <list>
#include <optional>
#include <utility>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/mediaremote/Digest.h"

namespace tiklomediaremoted {

class YMRArtworkCache {
public:
    static constexpr std::size_t kTotalCostLimit = 0x100000;

    static YMRArtworkCache& shared();
    // None for an empty or missing digest.
    std::optional<common::Bytes> artworkForDigest(const platform::mediaremote::Digest& digest) const;
    void setArtwork(const platform::mediaremote::Digest& digest, common::Bytes data);

private:
    const platform::Queue queue_ = platform::Queue::serial("com.tamsor.tiklomediaremoted.artworkcache");
    std::list<std::pair<common::Bytes, common::Bytes>> entries_;  // oldest first; on queue_
    std::size_t cost_ = 0;
};

}  // namespace tiklomediaremoted
