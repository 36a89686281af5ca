/*
 * Keeps a list of digest and data pairs in order of insertion, with cost_ as the running sum of
 * the data sizes. Lookups and changes both run on one serial queue, so the list and its sum stay
 * in step.
 */
#include "daemons/tiklomediaremoted/YMRArtworkCache.h"

namespace tiklomediaremoted {

YMRArtworkCache& YMRArtworkCache::shared() {
    // Not deleted, so it remains usable by queues still running at exit.
    static YMRArtworkCache* cache = new YMRArtworkCache();
    return *cache;
}

std::optional<common::Bytes> YMRArtworkCache::artworkForDigest(const platform::mediaremote::Digest& digest) const {
    if (!digest || digest->empty()) return std::nullopt;
    return queue_.syncValue([&]() -> std::optional<common::Bytes> {
        // A hit does not move the entry, so age counts from insertion, not from last use.
        for (const auto& [key, data] : entries_)
            if (key == *digest) return data;
        return std::nullopt;
    });
}

void YMRArtworkCache::setArtwork(const platform::mediaremote::Digest& digest, common::Bytes data) {
    // Data above the limit is refused here; otherwise the loop below would drop the new entry too.
    if (!digest || digest->empty() || data.size() > kTotalCostLimit) return;
    queue_.sync([&] {
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (it->first == *digest) {
                cost_ -= it->second.size();
                entries_.erase(it);
                break;
            }
        cost_ += data.size();
        entries_.emplace_back(*digest, std::move(data));
        // With 600,000 and 400,000 bytes held, adding 300,000 makes 1,300,000; dropping the oldest
        // leaves 700,000.
        while (cost_ > kTotalCostLimit) {
            cost_ -= entries_.front().second.size();
            entries_.pop_front();
        }
    });
}

}  // namespace tiklomediaremoted
