/*
 * Builds value trees shaped like keyed archives, and checks an error by both domain and code.
 */
#pragma once
// Hand-built archives for the tests: the layout spelled out, so a test can break one part.

#include "common/archive/ArchiveError.h"
#include "common/value/Value.h"

namespace common::archive::testing {

inline Value archiveOf(Array objects, Value root = Uid{1}) {
    // Slot 0 must hold "$null", so the caller's objects start at Uid{1}, which is also the default
    // root; the second object passed is Uid{2}.
    objects.insert(objects.begin(), Value("$null"));
    return Dictionary{{"$archiver", "NSKeyedArchiver"},
                      {"$version", 100000},
                      {"$top", Dictionary{{"root", std::move(root)}}},
                      {"$objects", std::move(objects)}};
}

inline Value classEntry(std::string name, Array superclasses = {"NSObject"}) {
    // The class leads its own chain: "Item" gives "$classes" of "Item", "NSObject". The name is
    // copied here because the next line moves it away.
    superclasses.insert(superclasses.begin(), Value(name));
    return Dictionary{{"$classname", std::move(name)}, {"$classes", std::move(superclasses)}};
}

inline Value uids(std::initializer_list<std::uint64_t> values) {
    Array out;
    for (std::uint64_t v : values) out.emplace_back(Uid{v});
    return out;
}

inline bool isArchiveError(const Error& e, ArchiveError code) {
    return e.is(kKeyedArchiveErrorDomain, static_cast<std::int64_t>(code));
}

}  // namespace common::archive::testing
