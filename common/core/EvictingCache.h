#pragma once
// A dictionary of at most `countLimit` entries that evicts the least recently used one to make
// room. Not thread-safe: it lives on its owner's queue.

#include <cstddef>
#include <list>
#include <unordered_map>
#include <utility>

namespace common {

template <class Key, class Value, class Hash = std::hash<Key>>
class EvictingCache {
public:
    explicit EvictingCache(std::size_t countLimit) : limit_(countLimit) {}

    // The entry, now the most recently used; null when it is not (or no longer) cached.
    Value* find(const Key& key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return &it->second->second;
    }
    // Stores `value` under `key` (replacing an entry there) and answers it.
    Value& insert(const Key& key, Value value) {
        if (auto it = index_.find(key); it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
        order_.emplace_front(key, std::move(value));
        index_.emplace(key, order_.begin());
        while (limit_ > 0 && order_.size() > limit_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
        return order_.front().second;
    }
    void erase(const Key& key) {
        if (auto it = index_.find(key); it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
    }
    void clear() {
        index_.clear();
        order_.clear();
    }
    std::size_t size() const { return order_.size(); }

private:
    std::size_t limit_;
    std::list<std::pair<Key, Value>> order_;  // most recently used first
    std::unordered_map<Key, typename std::list<std::pair<Key, Value>>::iterator, Hash> index_;
};

}  // namespace common
