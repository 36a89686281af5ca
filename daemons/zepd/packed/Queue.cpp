/*
 * Keeps bounded tables in newest-first order. addFirst asks the policy for room before it stores
 * anything; the policy may call back into removeLast, which reports the dropped entry to the
 * policy again. Queue maintains the entry count and the value policy the byte size, both in the
 * shared metrics record. The decoder's table finds entries by position, the encoder's by content
 * through chained buckets.
 */
#include "daemons/zepd/packed/Queue.h"

#include <algorithm>
#include <ostream>

#include "daemons/zepd/packed/Dump.h"

namespace zepnpack {

// Entries arrive one at a time, so a single eviction always makes enough room.
bool Queue::KeyEvictionPolicy::admit(Queue& table, std::span<const std::uint8_t>) {
    if (table.entryCount() < kMaxEntries) return true;
    return table.removeLast();
}

bool Queue::ValueEvictionPolicy::admit(Queue& table, std::span<const std::uint8_t> candidate) {
    const std::uint64_t need = candidate.size() + std::uint64_t{kEntryOverhead};
    // Refusing here, before the loop, leaves the table intact when an entry could never fit. With
    // a maximum of 4096, the longest entry is 4064 bytes.
    if (need > maximumSize_) return false;
    while (currentSize_ + need > maximumSize_)
        if (!table.removeLast()) return false;
    // The cost is charged before addFirst stores the entry, so a policy that returns true commits
    // the caller to storing it.
    currentSize_ += static_cast<std::uint32_t>(need);
    table.globalMetrics().size += static_cast<std::uint32_t>(need);
    return true;
}

void Queue::ValueEvictionPolicy::removed(Queue& table, const common::Bytes& bytes) {
    const auto cost = static_cast<std::uint32_t>(bytes.size() + kEntryOverhead);
    currentSize_ -= cost;
    table.globalMetrics().size -= cost;
}

void Queue::ValueEvictionPolicy::cleared(Queue& table) {
    table.globalMetrics().size -= currentSize_;
    currentSize_ = 0;
}

bool Queue::addFirst(std::span<const std::uint8_t> bytes) {
    if (!policy_->admit(*this, bytes)) return false;
    ++metrics_.entryCount;
    doAddFirst(bytes);
    return true;
}

bool Queue::removeLast() {
    common::Bytes removed;
    if (!doRemoveLast(removed)) return false;
    --metrics_.entryCount;
    // During an eviction this call lowers currentSize_, which lets the loop in admit come to an
    // end.
    policy_->removed(*this, removed);
    return true;
}

void Queue::clear() {
    // The count must be taken before doClear empties the container it is read from.
    metrics_.entryCount -= static_cast<std::uint32_t>(entryCount());
    doClear();
    policy_->cleared(*this);
}

void Queue::dump(std::ostream& os) const {
    std::vector<common::Bytes> all;
    entries(all);
    for (std::size_t i = 0; i < all.size(); ++i) {
        os << "  [" << i << "]: ";
        dumpHexBytes(os, all[i].data(), all[i].data() + all[i].size(), 64);
        os << '\n';
    }
    os << '\n';
}

std::ostream& operator<<(std::ostream& os, const Queue& table) {
    table.dump(os);
    return os;
}

std::size_t DecoderQueue::entries(std::vector<common::Bytes>& out) const {
    out.assign(entries_.begin(), entries_.end());
    return out.size();
}

const common::Bytes* DecoderQueue::lookup(std::size_t index) const {
    return index < entries_.size() ? &entries_[index] : nullptr;
}

void DecoderQueue::doAddFirst(std::span<const std::uint8_t> bytes) { entries_.emplace_front(bytes.begin(), bytes.end()); }

bool DecoderQueue::doRemoveLast(common::Bytes& removed) {
    if (entries_.empty()) return false;
    removed = std::move(entries_.back());
    entries_.pop_back();
    return true;
}

std::uint32_t EncoderQueue::hash(std::span<const std::uint8_t> bytes) {
    std::uint32_t h = 0;
    for (std::uint8_t byte : bytes) h = h * 31 + byte;
    return h;
}

std::size_t EncoderQueue::entries(std::vector<common::Bytes>& out) const {
    out.clear();
    for (const Entry& entry : list_) out.push_back(entry.bytes);
    return out.size();
}

std::optional<std::uint32_t> EncoderQueue::lookup(std::span<const std::uint8_t> bytes) {
    const std::uint32_t h = hash(bytes);
    for (const Entry* entry = buckets_[h % kBucketCount]; entry; entry = entry->nextInBucket) {
        if (entry->hash == h && std::ranges::equal(entry->bytes, bytes)) {
            ++globalMetrics().hits;
            // Ids fall by one with each added entry, so the distance from the newest id is the
            // index. After three adds the ids end in FE, FD and FC, and the oldest gives FE - FC =
            // 2. Unsigned arithmetic keeps this right across a wrap.
            return entry->id - list_.front().id;
        }
    }
    ++globalMetrics().misses;
    return std::nullopt;
}

void EncoderQueue::doAddFirst(std::span<const std::uint8_t> bytes) {
    const std::uint32_t newestId = list_.empty() ? kSentinelId : list_.front().id;
    const std::uint32_t h = hash(bytes);
    Entry*& head = buckets_[h % kBucketCount];
    // The new entry links to the old bucket head before the head is moved to it. List nodes keep
    // their address, so the bucket pointers stay valid as other entries come and go.
    list_.push_front(Entry{common::Bytes(bytes.begin(), bytes.end()), h, newestId - 1, head});
    head = &list_.front();
}

bool EncoderQueue::doRemoveLast(common::Bytes& removed) {
    if (list_.empty()) return false;
    Entry* oldest = &list_.back();
    // Walking the links instead of the entries lets a bucket head and a later entry be unlinked
    // the same way. This has to happen before pop_back destroys the node.
    for (Entry** link = &buckets_[oldest->hash % kBucketCount]; *link; link = &(*link)->nextInBucket) {
        if (*link == oldest) {
            *link = oldest->nextInBucket;
            break;
        }
    }
    removed = std::move(oldest->bytes);
    list_.pop_back();
    return true;
}

void EncoderQueue::doClear() {
    buckets_.fill(nullptr);
    list_.clear();
}

}  // namespace zepnpack
