#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/value/Value.h"

namespace common {
namespace {

std::vector<std::string> keysOf(const Dictionary& d) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) keys.push_back(key);
    return keys;
}

TEST(DictionaryTest, KeepsKeysSortedAndAnswersAsAnOrderedMap) {
    Dictionary d;
    for (const char* key : {"m", "b", "x", "a", "q"}) d[key] = key;
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"a", "b", "m", "q", "x"}));
    EXPECT_EQ(d.size(), 5u);
    EXPECT_TRUE(d.contains("q"));
    EXPECT_EQ(d.count(std::string_view("zz")), 0u);
    EXPECT_EQ(d.find("m")->second, Value("m"));
    EXPECT_EQ(d.find("n"), d.end());
    EXPECT_THROW(d.at("n"), std::out_of_range);

    EXPECT_FALSE(d.try_emplace("a", "other").second);  // no overwrite
    EXPECT_FALSE(d.emplace("b", "other").second);
    EXPECT_FALSE(d.insert_or_assign("b", "new").second);
    EXPECT_EQ(d.at("b"), Value("new"));
    EXPECT_EQ(d.at("a"), Value("a"));

    EXPECT_EQ(d.lower_bound("c")->first, "m");
    EXPECT_EQ(d.upper_bound("m")->first, "q");
    auto [first, last] = d.equal_range("q");
    EXPECT_EQ(first->first, "q");
    EXPECT_EQ(last->first, "x");
    EXPECT_EQ(std::prev(d.end())->first, "x");
    EXPECT_EQ(d.rbegin()->first, "x");

    EXPECT_EQ(d.erase("m"), 1u);
    EXPECT_EQ(d.erase("m"), 0u);
    for (auto it = d.begin(); it != d.end();) it = it->first == "b" ? d.erase(it) : std::next(it);
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"a", "q", "x"}));
    d.erase(d.begin(), d.find("x"));
    EXPECT_EQ(keysOf(d), (std::vector<std::string>{"x"}));
}

TEST(DictionaryTest, EntriesAndIteratorsStayPutWhileOthersComeAndGo) {
    // The guarantee of the standard map that callers lean on: holding an entry across
    // insertions and erasures of other keys is fine.
    Dictionary d{{"keep", "kept"}, {"gone", 1}};
    Value& kept = d["keep"];
    const std::string& key = d.find("keep")->first;
    auto at = d.find("keep");
    for (int i = 0; i < 2000; ++i) d["k" + std::to_string(i)] = i;  // grows the storage many times
    d.erase("gone");
    for (int i = 0; i < 2000; i += 2) d.erase("k" + std::to_string(i));
    EXPECT_EQ(kept, Value("kept"));
    EXPECT_EQ(key, "keep");
    EXPECT_EQ(&at->second, &kept);
    ++at;  // the iterator still walks from where its entry is now
    EXPECT_EQ(at, d.end());
    --at;
    EXPECT_EQ(at->first, "keep");
    EXPECT_EQ(d.size(), 1001u);
    kept = "changed";
    EXPECT_EQ(d.at("keep"), Value("changed"));
}

TEST(DictionaryTest, CopiesAreDeepAndMovesLeaveAnEmptyDictionary) {
    Dictionary original{{"a", Dictionary{{"inner", 1}}}, {"b", Array{1, 2}}};
    Dictionary copy = original;
    EXPECT_EQ(copy, original);
    copy["a"].set("inner", 2);
    EXPECT_EQ(original.at("a").int64At("inner"), 1);
    EXPECT_NE(copy, original);

    Dictionary moved = std::move(copy);
    EXPECT_TRUE(copy.empty());  // NOLINT: the moved-from state is part of the contract here
    EXPECT_EQ(moved.size(), 2u);
    copy = moved;  // usable again
    EXPECT_EQ(copy, moved);
    copy = {{"z", 0}};
    EXPECT_EQ(keysOf(copy), (std::vector<std::string>{"z"}));
}

TEST(DictionaryTest, EntriesAppendedOutOfOrderAreSortedAndTheLastOfEqualKeysStays) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, int>> appended;
        Dictionary expected;
    };
    const Case cases[] = {
        {"in order", {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
        {"out of order", {{"c", 3}, {"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"repeated keys", {{"b", 1}, {"a", 1}, {"b", 2}, {"a", 3}}, {{"a", 3}, {"b", 2}}},
        {"a repeat in order", {{"a", 1}, {"b", 2}, {"b", 3}}, {{"a", 1}, {"b", 3}}},
        {"one out of order at the end", {{"a", 1}, {"c", 3}, {"b", 2}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"a key and its extension", {{"ab", 2}, {"a", 1}, {"abc", 3}}, {{"a", 1}, {"ab", 2}, {"abc", 3}}},
        {"none", {}, {}},
    };
    for (const bool reserved : {false, true})  // into room reserve() made, or checking for it
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (reserved ? ", reserved" : ""));
            Dictionary d;
            d.reserve(c.appended.size());
            for (const auto& [key, value] : c.appended) (reserved ? d.appendReserved(key) : d.appendUnordered(key)) = value;
            d.restoreOrder();
            EXPECT_EQ(d, c.expected);
            d["a0"] = 0;  // ordinary again afterwards
            EXPECT_EQ(d.begin()->first, c.appended.empty() ? "a0" : "a");
        }
}

// Lookups tell keys apart by their first bytes where they can: keys that share them, prefixes of
// one another, the empty key and bytes past 0x7f must still be found and ordered as the standard
// map orders them.
TEST(DictionaryTest, LookupsAgreeWithTheStandardMapWhateverTheKeysShare) {
    const std::vector<std::string> present = {"ab", "", "b", "\xc3\xa9", "abc", "a", "\x7f", "ba", "abd", "\xc3\xa8"};
    const std::vector<std::string> absent = {"aa", "abcd", "\xc3", "c", "\x80", "ab\x80", "\xff", "0"};
    std::map<std::string, int> oracle;
    Dictionary d;
    for (std::size_t i = 0; i < present.size(); ++i) {
        oracle[present[i]] = static_cast<int>(i);
        d[present[i]] = static_cast<int>(i);
        for (const std::string& key : present) {  // after every insertion
            const auto o = oracle.find(key);
            const auto found = d.find(key);
            ASSERT_EQ(found == d.end(), o == oracle.end()) << key << " after " << i;
            if (found != d.end()) {
                EXPECT_EQ(found->second, Value(o->second)) << key;
            }
        }
    }
    for (const std::string& key : absent) {
        EXPECT_EQ(d.find(key), d.end()) << key;
        EXPECT_FALSE(d.contains(key)) << key;
        const auto o = oracle.lower_bound(key);
        const auto lower = d.lower_bound(key);
        ASSERT_EQ(lower == d.end(), o == oracle.end()) << key;
        if (o != oracle.end()) {
            EXPECT_EQ(lower->first, o->first) << key;
        }
    }
    std::vector<std::string> expectedKeys;
    for (const auto& [key, value] : oracle) expectedKeys.push_back(key);
    EXPECT_EQ(keysOf(d), expectedKeys);
    EXPECT_EQ(d.erase(std::string_view("abc")), 1u);
    EXPECT_EQ(d.find("abc"), d.end());
    EXPECT_EQ(d.at("abd"), Value(8));
}

// Each thread keeps blocks of dropped small dictionaries for its next ones: a dictionary built in
// a kept block starts empty and keeps its own entries, whatever size, thread or way it is built.
TEST(DictionaryTest, DictionariesBuiltWhereDroppedOnesWereHoldOnlyTheirOwnEntries) {
    auto build = [](std::size_t size, const std::string& tag) {
        Dictionary d;
        d.reserve(size);
        for (std::size_t i = 0; i < size; ++i) d.appendUnordered(std::to_string(10 + i)) = tag + std::to_string(i);
        return d;
    };
    auto holds = [](const Dictionary& d, std::size_t size, const std::string& tag) {
        if (d.size() != size) return false;
        std::size_t i = 0;
        for (const auto& [key, value] : d)
            if (key != std::to_string(10 + i) || value != Value(tag + std::to_string(i++))) return false;
        return true;
    };
    for (const std::string tag : {"first", "second", "third"}) {
        SCOPED_TRACE(tag);
        std::vector<Dictionary> live;
        for (std::size_t size = 0; size <= 12; ++size)
            for (int copies = 0; copies < 6; ++copies) live.push_back(build(size, tag));
        for (std::size_t i = 0; i < live.size(); ++i) {
            const std::size_t size = i / 6;
            ASSERT_TRUE(holds(live[i], size, tag)) << i;
            Dictionary copy = live[i];
            EXPECT_TRUE(holds(copy, size, tag)) << i;
        }
        // Grown past its first block's order, a dictionary's blocks go back as any others.
        Dictionary grown = build(3, tag);
        for (int i = 0; i < 20; ++i) grown["z" + std::to_string(i)] = i;
        EXPECT_EQ(grown.size(), 23u);
        live.clear();
    }
    // Dropped on a thread that then ends, and built on one that started with nothing kept.
    std::vector<Dictionary> made;
    for (std::size_t size = 1; size <= 8; ++size) made.push_back(build(size, "here"));
    std::thread([&] {
        made.clear();
        Dictionary there = build(4, "there");
        EXPECT_TRUE(holds(there, 4, "there"));
    }).join();
    std::thread([&] {
        for (std::size_t size = 1; size <= 8; ++size) made.push_back(build(size, "made there"));
    }).join();
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_TRUE(holds(made[i], i + 1, "made there")) << i;
}

}  // namespace
}  // namespace common
