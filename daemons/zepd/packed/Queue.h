#pragma once
// The key and value tables of the packed format. Both ends add the same entries in the same
// order and evict by the same rule (oldest first), so an index means the same bytes on both
// sides. Index 0 is the entry added last; lookups never move an entry. A table belongs to one
// coder and is used from one thread; the process-wide counters are plain arithmetic.

#include <array>
#include <cstdint>
#include <deque>
#include <iosfwd>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/value/Value.h"

namespace zepnpack {

class Queue {
public:
    // Process-wide counters of one kind of table (size is counted by value tables only).
    struct GlobalMetrics {
        std::uint32_t size = 0;
        std::uint32_t entryCount = 0;
        std::uint32_t hits = 0;
        std::uint32_t misses = 0;
    };

    class EvictionPolicy {
    public:
        virtual ~EvictionPolicy() = default;
        virtual bool admit(Queue& table, std::span<const std::uint8_t> candidate) = 0;
        virtual void removed(Queue& table, const common::Bytes& bytes) = 0;
        virtual void cleared(Queue& table) = 0;
    };

    // At most 32 entries, so an index fits the 5 bits of an indexed key.
    class KeyEvictionPolicy final : public EvictionPolicy {
    public:
        static constexpr std::size_t kMaxEntries = 32;
        bool admit(Queue& table, std::span<const std::uint8_t> candidate) override;
        void removed(Queue&, const common::Bytes&) override {}
        void cleared(Queue&) override {}
    };

    // Each entry costs its length + 32 bytes against the table size.
    class ValueEvictionPolicy final : public EvictionPolicy {
    public:
        static constexpr std::uint32_t kEntryOverhead = 32;
        explicit ValueEvictionPolicy(std::uint32_t maximumSize) : maximumSize_(maximumSize) {}
        bool admit(Queue& table, std::span<const std::uint8_t> candidate) override;
        void removed(Queue& table, const common::Bytes& bytes) override;
        void cleared(Queue& table) override;
        std::uint32_t currentSize() const { return currentSize_; }

    private:
        std::uint32_t currentSize_ = 0;
        std::uint32_t maximumSize_;
    };

    Queue(std::unique_ptr<EvictionPolicy> policy, GlobalMetrics& metrics)
        : policy_(std::move(policy)), metrics_(metrics) {}
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    virtual ~Queue() = default;  // derived tables clear themselves

    virtual std::size_t entryCount() const = 0;
    // All entries, newest first.
    virtual std::size_t entries(std::vector<common::Bytes>& out) const = 0;

    // Adds a new entry 0 when the policy admits it (possibly after evicting old entries).
    bool addFirst(std::span<const std::uint8_t> bytes);
    bool removeLast();
    void clear();

    GlobalMetrics& globalMetrics() { return metrics_; }
    void dump(std::ostream& os) const;

protected:
    virtual void doAddFirst(std::span<const std::uint8_t> bytes) = 0;
    virtual bool doRemoveLast(common::Bytes& removed) = 0;
    virtual void doClear() = 0;

private:
    std::unique_ptr<EvictionPolicy> policy_;
    GlobalMetrics& metrics_;
};

std::ostream& operator<<(std::ostream& os, const Queue& table);

// The decoder's tables: looked up by position only.
class DecoderQueue final : public Queue {
public:
    using Queue::Queue;
    ~DecoderQueue() override { clear(); }

    std::size_t entryCount() const override { return entries_.size(); }
    std::size_t entries(std::vector<common::Bytes>& out) const override;
    const common::Bytes* lookup(std::size_t index) const;

private:
    void doAddFirst(std::span<const std::uint8_t> bytes) override;
    bool doRemoveLast(common::Bytes& removed) override;
    void doClear() override { entries_.clear(); }

    std::deque<common::Bytes> entries_;  // front = newest
};

// The encoder's tables: looked up by content through a small hash index.
class EncoderQueue final : public Queue {
public:
    static constexpr std::size_t kBucketCount = 17;
    using Queue::Queue;
    ~EncoderQueue() override { clear(); }

    std::size_t entryCount() const override { return list_.size(); }
    std::size_t entries(std::vector<common::Bytes>& out) const override;
    // Index of the entry with these bytes, or none; counts a hit or a miss.
    std::optional<std::uint32_t> lookup(std::span<const std::uint8_t> bytes);

    static std::uint32_t hash(std::span<const std::uint8_t> bytes);

private:
    struct Entry {
        common::Bytes bytes;
        std::uint32_t hash;
        std::uint32_t id;  // one below the id of the entry added before it, modulo 2^32
        Entry* nextInBucket;
    };
    static constexpr std::uint32_t kSentinelId = 0xFFFFFFFF;

    void doAddFirst(std::span<const std::uint8_t> bytes) override;
    bool doRemoveLast(common::Bytes& removed) override;
    void doClear() override;

    std::list<Entry> list_;  // front = newest; the list owns the entries, buckets only point
    std::array<Entry*, kBucketCount> buckets_{};
};

}  // namespace zepnpack
