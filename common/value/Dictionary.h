#pragma once
// The dictionary of common::Value: string keys in sorted order, with the interface of the
// standard ordered map (value_type is std::pair<const std::string, Value>) and its guarantees
// that matter to callers: a reference to an entry, and an iterator to it, stay valid until that
// entry is erased, whatever is inserted or erased around it. Unlike the map's, an iterator
// belongs to the dictionary object it came from: moving or swapping the dictionary keeps
// references to entries valid, not iterators.
//
// Cheaper to build and to copy than a node per entry: entries live in blocks that never move
// (one block for a dictionary of known size), and a sorted array of pointers to them orders
// them. Lookups are binary searches; inserting in the middle shifts pointers, not entries.
// Included by Value.h, which completes it.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace common {

class Value;

class Dictionary {
    struct Node;
    // A run of entry storage, allocated in one piece with its header.
    struct Block {
        Block* next;
        std::uint32_t capacity;
        std::uint32_t used;

        inline Node* slot(std::size_t i);
    };

public:
    using key_type = std::string;
    using mapped_type = Value;
    using value_type = std::pair<const std::string, Value>;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using const_reference = const value_type&;

    template <bool Const>
    class Iterator {
    public:
        using iterator_category = std::bidirectional_iterator_tag;
        using value_type = Dictionary::value_type;
        using difference_type = std::ptrdiff_t;
        using reference = std::conditional_t<Const, const value_type&, value_type&>;
        using pointer = std::conditional_t<Const, const value_type*, value_type*>;

        Iterator() = default;
        // A mutable iterator converts to a constant one.
        template <bool C = Const, std::enable_if_t<C, int> = 0>
        Iterator(const Iterator<false>& other) : dictionary_(other.dictionary_), index_(other.index_), node_(other.node_) {}

        reference operator*() const;
        pointer operator->() const { return &**this; }
        // Always inline: a walk is mostly its steps, and out of line each one is a call.
        [[gnu::always_inline]] Iterator& operator++();
        Iterator operator++(int) {
            Iterator before = *this;
            ++*this;
            return before;
        }
        Iterator& operator--();
        Iterator operator--(int) {
            Iterator before = *this;
            --*this;
            return before;
        }
        friend bool operator==(const Iterator& a, const Iterator& b) { return a.node_ == b.node_; }

    private:
        friend class Dictionary;
        friend class Iterator<!Const>;
        Iterator(const Dictionary* dictionary, std::size_t index, Node* node)
            : dictionary_(dictionary), index_(index), node_(node) {}

        const Dictionary* dictionary_ = nullptr;
        std::size_t index_ = 0;  // where node_ was; checked before use, since entries shift
        Node* node_ = nullptr;   // null: the end
    };
    using iterator = Iterator<false>;
    using const_iterator = Iterator<true>;
    using reverse_iterator = std::reverse_iterator<iterator>;
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;

    Dictionary() = default;
    Dictionary(std::initializer_list<value_type> entries);
    template <class InputIt>
    Dictionary(InputIt first, InputIt last) {
        insert(first, last);
    }
    Dictionary(const Dictionary& other);
    // Inline: a message's body moves through several hands on its way, and each leaves an
    // empty dictionary behind that costs nothing to drop.
    Dictionary(Dictionary&& other) noexcept
        : order_(std::exchange(other.order_, nullptr)),
          size_(std::exchange(other.size_, 0)),
          capacity_(std::exchange(other.capacity_, 0)),
          blocks_(std::exchange(other.blocks_, nullptr)),
          free_(std::exchange(other.free_, nullptr)) {}
    Dictionary& operator=(const Dictionary& other);
    // Inline too: a message's body is moved over an empty one on its way.
    Dictionary& operator=(Dictionary&& other) noexcept {
        if (this != &other) {
            Dictionary taken(std::move(other));
            swap(taken);  // the old entries go with `taken`
        }
        return *this;
    }
    Dictionary& operator=(std::initializer_list<value_type> entries);
    ~Dictionary() {
        if (order_) destroyAll();  // else never held an entry (moved-from ones, say)
    }

    iterator begin() { return iteratorAt(0); }
    iterator end() { return {this, size_, nullptr}; }
    const_iterator begin() const { return const_cast<Dictionary*>(this)->begin(); }
    const_iterator end() const { return const_cast<Dictionary*>(this)->end(); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }
    reverse_iterator rbegin();
    reverse_iterator rend();
    const_reverse_iterator rbegin() const;
    const_reverse_iterator rend() const;

    bool empty() const { return size_ == 0; }
    size_type size() const { return size_; }
    // Starts loading the entries (and the order) into the cache, ahead of a walk that visits
    // many dictionaries: their storage is elsewhere, and each walk would wait for it in turn.
    void prefetch() const;
    // Room for `count` entries in all without another allocation.
    void reserve(size_type count);
    void clear();
    void swap(Dictionary& other) noexcept {
        std::swap(order_, other.order_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
        std::swap(blocks_, other.blocks_);
        std::swap(free_, other.free_);
    }

    template <class K>
    iterator find(const K& key) {
        return iteratorAt(findIndex(key));
    }
    template <class K>
    const_iterator find(const K& key) const {
        return const_cast<Dictionary*>(this)->find(key);
    }
    template <class K>
    bool contains(const K& key) const {
        return find(key) != end();
    }
    template <class K>
    size_type count(const K& key) const {
        return contains(key) ? 1 : 0;
    }
    template <class K>
    iterator lower_bound(const K& key) {
        return iteratorAt(lowerIndex(key));
    }
    template <class K>
    const_iterator lower_bound(const K& key) const {
        return iteratorAt(lowerIndex(key));
    }
    template <class K>
    iterator upper_bound(const K& key) {
        const std::size_t i = lowerIndex(key);
        return iteratorAt(i < size_ && keyAt(i) == std::string_view(key) ? i + 1 : i);
    }
    template <class K>
    const_iterator upper_bound(const K& key) const {
        return const_cast<Dictionary*>(this)->upper_bound(key);
    }
    template <class K>
    std::pair<iterator, iterator> equal_range(const K& key) {
        return {lower_bound(key), upper_bound(key)};
    }
    template <class K>
    std::pair<const_iterator, const_iterator> equal_range(const K& key) const {
        return {lower_bound(key), upper_bound(key)};
    }
    // Throws std::out_of_range for a missing key, as the standard map does.
    Value& at(std::string_view key);
    const Value& at(std::string_view key) const;
    Value& operator[](const std::string& key);
    Value& operator[](std::string&& key);

    std::pair<iterator, bool> insert(const value_type& entry);
    std::pair<iterator, bool> insert(value_type&& entry);
    template <class P, std::enable_if_t<std::is_constructible_v<value_type, P&&>, int> = 0>
    std::pair<iterator, bool> insert(P&& entry) {
        return emplace(std::forward<P>(entry));
    }
    iterator insert(const_iterator, const value_type& entry);
    iterator insert(const_iterator, value_type&& entry);
    template <class InputIt>
    void insert(InputIt first, InputIt last) {
        for (; first != last; ++first) emplace(*first);
    }
    void insert(std::initializer_list<value_type> entries);
    template <class... Args>
    std::pair<iterator, bool> emplace(Args&&... args);
    template <class... Args>
    iterator emplace_hint(const_iterator, Args&&... args) {
        return emplace(std::forward<Args>(args)...).first;
    }
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args);
    template <class K, class... Args>
    iterator try_emplace(const_iterator, K&& key, Args&&... args) {
        return try_emplace(std::forward<K>(key), std::forward<Args>(args)...).first;
    }
    template <class K, class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value);
    template <class K, class M>
    iterator insert_or_assign(const_iterator, K&& key, M&& value) {
        return insert_or_assign(std::forward<K>(key), std::forward<M>(value)).first;
    }

    iterator erase(iterator position) { return erase(const_iterator(position)); }
    iterator erase(const_iterator position);
    iterator erase(const_iterator first, const_iterator last);
    size_type erase(std::string_view key);

    // For decoders that know the entries: appends an entry at the end, in any order; lookups
    // are not allowed until restoreOrder() sorts them (the last of equal keys stays).
    inline Value& appendUnordered(std::string_view key);
    // The same, for a decoder that told reserve() the count on an empty dictionary and adds no
    // more entries than that in all: the room is taken as there.
    inline Value& appendReserved(std::string_view key);
    void restoreOrder();

    friend bool operator==(const Dictionary& a, const Dictionary& b);

private:
    std::size_t lowerIndex(std::string_view key) const;
    // The index of `key`, or size_ when absent.
    std::size_t findIndex(std::string_view key) const;
    inline std::string_view keyAt(std::size_t i) const;
    iterator iteratorAt(std::size_t i) const { return {this, i, i < size_ ? order_[i] : nullptr}; }
    // The index of `node` now (entries may have shifted since `hint` was its index). Inline:
    // every step of a walk asks, and the hint is right unless entries moved under the iterator.
    std::size_t indexOf(std::size_t hint, const Node* node) const {
        return hint < size_ && order_[hint] == node ? hint : searchIndexOf(node);
    }
    std::size_t searchIndexOf(const Node* node) const;
    // Storage for one more entry (from an erased entry's or a block's), not yet constructed.
    // Inline: decoders and copies take one per entry, nearly always from the newest block.
    inline void* allocateNode();
    // Builds the entry of `key` in `storage` at the end of the order, which has room.
    inline Value& appendIn(void* storage, std::string_view key);
    void* allocateNodeElsewhere();
    void releaseNode(Node* node);
    // Puts a constructed node at `i` in the order.
    iterator place(std::size_t i, Node* node);
    // A new entry at `i` of the order (where its key belongs).
    template <class K, class... Args>
    iterator emplaceAt(std::size_t i, K&& key, Args&&... args);
    void growOrder(std::size_t atLeast);
    // In capacity_: the order array lives in the first block, behind its entries (one allocation
    // for a whole dictionary of known size), and is not freed on its own.
    static constexpr std::uint32_t kOrderInBlock = 1u << 31;
    std::size_t orderCapacity() const { return capacity_ & ~kOrderInBlock; }
    void addBlock(std::size_t nodes);
    void destroyAll();

    Node** order_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    Block* blocks_ = nullptr;  // the newest first; only it has room left
    Node* free_ = nullptr;     // storage of erased entries, linked through itself
};

inline void swap(Dictionary& a, Dictionary& b) noexcept { a.swap(b); }

}  // namespace common
