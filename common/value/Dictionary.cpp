#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "common/value/Value.h"

namespace common {

namespace {
static_assert(sizeof(Dictionary) == 32);
// The first block of a dictionary that was not told its size; each next one doubles.
constexpr std::uint32_t kFirstBlock = 4;

// Each thread keeps the first blocks of dropped small dictionaries, a few of each size, for its
// next dictionaries of those sizes: a thread decodes, handles and drops messages of one shape
// over and over, and an allocation and a free cost more than the rest of a small dictionary's
// build.
constexpr std::uint32_t kKeptMost = 8;     // entries
constexpr std::uint8_t kKeptOfEach = 4;    // blocks of one size
struct KeptBlocks {
    void* first[kKeptMost + 1];  // by entries, each linked through its first word
    std::uint8_t count[kKeptMost + 1];
    bool freedAtEnd;  // the thread frees them when it ends
    bool ended;       // and after that keeps none
};
constinit thread_local KeptBlocks tKept{};

struct FreeKeptBlocks {
    ~FreeKeptBlocks() {
        for (void*& block : tKept.first)
            while (block) ::operator delete(std::exchange(block, *static_cast<void**>(block)));
        tKept.ended = true;
    }
};

void* takeBlock(std::size_t nodes, std::size_t bytes) {
    KeptBlocks& kept = tKept;
    if (nodes <= kKeptMost && kept.first[nodes]) {
        void* block = kept.first[nodes];
        kept.first[nodes] = *static_cast<void**>(block);
        --kept.count[nodes];
        return block;
    }
    return ::operator new(bytes);
}

void giveBlock(void* block, std::size_t nodes) {
    KeptBlocks& kept = tKept;
    if (nodes > kKeptMost || kept.count[nodes] == kKeptOfEach || kept.ended) {
        ::operator delete(block);
        return;
    }
    if (!kept.freedAtEnd) {
        thread_local FreeKeptBlocks freeAtEnd;  // its destructor runs as the thread ends
        (void)freeAtEnd;
        kept.freedAtEnd = true;
    }
    *static_cast<void**>(block) = kept.first[nodes];
    kept.first[nodes] = block;
    ++kept.count[nodes];
}
}  // namespace

void Dictionary::prefetch() const {
    if (!order_) return;
    // A dictionary built in one go keeps its entries and order in its one block.
    const auto* from = reinterpret_cast<const char*>(blocks_);
    const auto* to = reinterpret_cast<const char*>(order_ + size_);
    constexpr std::ptrdiff_t kMostBytes = 4096;
    if (!from || to <= from || to - from > kMostBytes) from = reinterpret_cast<const char*>(order_);
    for (; from < to; from += 64) __builtin_prefetch(from);
}

void Dictionary::addBlock(std::size_t nodes) {
    // A dictionary's first block also holds its order, sized as the block.
    const bool first = blocks_ == nullptr && order_ == nullptr;
    const std::size_t bytes = sizeof(Block) + nodes * sizeof(Node) + (first ? nodes * sizeof(Node*) : 0);
    auto* block = static_cast<Block*>(first ? takeBlock(nodes, bytes) : ::operator new(bytes));
    *block = {blocks_, static_cast<std::uint32_t>(nodes), 0};
    blocks_ = block;
    if (first) {
        order_ = reinterpret_cast<Node**>(block->slot(nodes));
        capacity_ = static_cast<std::uint32_t>(nodes) | kOrderInBlock;
    }
}

Dictionary::Dictionary(std::initializer_list<value_type> entries) {
    reserve(entries.size());
    insert(entries.begin(), entries.end());
}

Dictionary::Dictionary(const Dictionary& other) {
    if (!other.size_) return;
    // Already in order, into the one block reserve() makes for them: the i-th copy is slot i.
    reserve(other.size_);
    blocks_->used = other.size_;
    try {
        for (; size_ < other.size_; ++size_) order_[size_] = new (blocks_->slot(size_)) Node(other.order_[size_]->entry);
    } catch (...) {
        destroyAll();  // the copies made so far
        throw;
    }
}

Dictionary& Dictionary::operator=(const Dictionary& other) {
    if (this != &other) {
        Dictionary copy(other);
        swap(copy);
    }
    return *this;
}

Dictionary& Dictionary::operator=(std::initializer_list<value_type> entries) {
    Dictionary made(entries);
    swap(made);
    return *this;
}

void Dictionary::destroyAll() {
    if (!order_) return;  // never held an entry
    Node** const order = order_;  // in locals: the compiler cannot tell that drops leave them be
    const std::uint32_t size = size_;
    for (std::uint32_t i = 0; i < size; ++i) order[i]->~Node();
    for (Block* block = blocks_; block;) {
        Block* next = block->next;
        // The oldest block holds the order when it still serves.
        if (!next && (capacity_ & kOrderInBlock)) giveBlock(block, block->capacity);
        else ::operator delete(block);
        block = next;
    }
    if (!(capacity_ & kOrderInBlock)) ::operator delete(order_);
    order_ = nullptr;
    size_ = capacity_ = 0;
    blocks_ = nullptr;
    free_ = nullptr;
}

void Dictionary::clear() { destroyAll(); }

void Dictionary::reserve(size_type count) {
    if (!order_) {  // holds nothing yet: the usual case, a dictionary built at its size
        if (count) addBlock(count);
        return;
    }
    if (count <= size_) return;
    const std::size_t room = blocks_ ? blocks_->capacity - blocks_->used : 0;
    const std::size_t missing = count - size_;
    if (room < missing) {
        // Only the newest block hands out room: the older one's rest goes to the free list.
        if (blocks_) {
            for (std::uint32_t i = blocks_->used; i < blocks_->capacity; ++i) releaseNode(blocks_->slot(i));
            blocks_->used = blocks_->capacity;
        }
        addBlock(missing);
    }
    if (count > orderCapacity()) growOrder(count);
}

void Dictionary::growOrder(std::size_t atLeast) {
    const std::size_t capacity = std::max<std::size_t>({atLeast, orderCapacity() * 2, kFirstBlock});
    auto** grown = static_cast<Node**>(::operator new(capacity * sizeof(Node*)));
    if (size_) std::memcpy(grown, order_, size_ * sizeof(Node*));
    if (!(capacity_ & kOrderInBlock)) ::operator delete(order_);
    order_ = grown;
    capacity_ = static_cast<std::uint32_t>(capacity);
}

void* Dictionary::allocateNodeElsewhere() {
    if (free_) {
        Node* node = free_;
        free_ = *reinterpret_cast<Node**>(node);
        return node;
    }
    if (!blocks_ || blocks_->used == blocks_->capacity) addBlock(blocks_ ? std::size_t(blocks_->capacity) * 2 : kFirstBlock);
    return blocks_->slot(blocks_->used++);
}

void Dictionary::releaseNode(Node* node) {
    *reinterpret_cast<Node**>(node) = free_;
    free_ = node;
}

Dictionary::iterator Dictionary::place(std::size_t i, Node* node) {
    if (size_ == orderCapacity()) {
        try {
            growOrder(size_ + 1);
        } catch (...) {
            node->~Node();
            releaseNode(node);
            throw;
        }
    }
    std::memmove(order_ + i + 1, order_ + i, (size_ - i) * sizeof(Node*));
    order_[i] = node;
    ++size_;
    return {this, i, node};
}

namespace {
// a against b as string_view::compare orders them, mostly told by the first bytes (keys seldom
// share them) without a call.
int compareKeys(std::string_view a, std::string_view b) {
    if (!a.empty() && !b.empty() && a.front() != b.front())
        return static_cast<unsigned char>(a.front()) < static_cast<unsigned char>(b.front()) ? -1 : 1;
    return a.compare(b);
}
}  // namespace

std::size_t Dictionary::lowerIndex(std::string_view key) const {
    std::size_t low = 0, high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (compareKeys(keyAt(middle), key) < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

std::size_t Dictionary::findIndex(std::string_view key) const {
    std::size_t low = 0, high = size_;
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        const int order = compareKeys(keyAt(middle), key);
        if (order == 0) return middle;
        if (order < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return size_;
}

std::size_t Dictionary::searchIndexOf(const Node* node) const { return lowerIndex(node->entry.first); }

Value& Dictionary::at(std::string_view key) {
    auto it = find(key);
    if (it == end()) throw std::out_of_range("no dictionary key " + std::string(key));
    return it->second;
}

const Value& Dictionary::at(std::string_view key) const { return const_cast<Dictionary*>(this)->at(key); }

Value& Dictionary::operator[](const std::string& key) { return try_emplace(key).first->second; }
Value& Dictionary::operator[](std::string&& key) { return try_emplace(std::move(key)).first->second; }

std::pair<Dictionary::iterator, bool> Dictionary::insert(const value_type& entry) {
    return try_emplace(entry.first, entry.second);
}

std::pair<Dictionary::iterator, bool> Dictionary::insert(value_type&& entry) {
    return try_emplace(entry.first, std::move(entry.second));
}

Dictionary::iterator Dictionary::insert(const_iterator, const value_type& entry) { return insert(entry).first; }
Dictionary::iterator Dictionary::insert(const_iterator, value_type&& entry) { return insert(std::move(entry)).first; }
void Dictionary::insert(std::initializer_list<value_type> entries) { insert(entries.begin(), entries.end()); }

Dictionary::iterator Dictionary::erase(const_iterator position) {
    const std::size_t i = indexOf(position.index_, position.node_);
    Node* node = order_[i];
    std::memmove(order_ + i, order_ + i + 1, (size_ - i - 1) * sizeof(Node*));
    --size_;
    node->~Node();
    releaseNode(node);
    return iteratorAt(i);
}

Dictionary::iterator Dictionary::erase(const_iterator first, const_iterator last) {
    // Erased one by one from the last: the positions before it do not move.
    std::size_t begin = first.node_ ? indexOf(first.index_, first.node_) : size_;
    std::size_t end = last.node_ ? indexOf(last.index_, last.node_) : size_;
    for (std::size_t i = end; i-- > begin;) erase(iteratorAt(i));
    return iteratorAt(begin);
}

Dictionary::size_type Dictionary::erase(std::string_view key) {
    auto it = find(key);
    if (it == end()) return 0;
    erase(it);
    return 1;
}

void Dictionary::restoreOrder() {
    auto less = [](const Node* a, const Node* b) { return a->entry.first < b->entry.first; };
    // Keys in strictly rising order are sorted and free of repeats: one comparison a pair.
    std::uint32_t rising = 1;
    while (rising < size_ && std::string_view(order_[rising - 1]->entry.first) < order_[rising]->entry.first) ++rising;
    if (rising >= size_) return;
    std::stable_sort(order_, order_ + size_, less);
    // Of equal keys the last appended stays.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size_; ++i) {
        if (i + 1 < size_ && order_[i]->entry.first == order_[i + 1]->entry.first) {
            order_[i]->~Node();
            releaseNode(order_[i]);
            continue;
        }
        order_[kept++] = order_[i];
    }
    size_ = static_cast<std::uint32_t>(kept);
}

bool operator==(const Dictionary& a, const Dictionary& b) {
    if (a.size_ != b.size_) return false;
    for (std::uint32_t i = 0; i < a.size_; ++i)
        if (a.order_[i]->entry.first != b.order_[i]->entry.first || !(a.order_[i]->entry.second == b.order_[i]->entry.second))
            return false;
    return true;
}

}  // namespace common
