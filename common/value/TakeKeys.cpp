/*
 * Moves the named entries of a nested value into one flat dictionary keyed by path, walking
 * dictionaries and arrays recursively.
 */
#include "common/value/TakeKeys.h"

#include <string>

namespace common {

namespace {

void takeKeys(Value& value, std::span<const std::string_view> keys, const std::string& prefix, Dictionary& taken) {
    if (Dictionary* d = value.dictionary()) {
        for (std::string_view key : keys) {
            auto it = d->find(key);
            if (it == d->end()) continue;
            taken[prefix + std::string(key)] = std::move(it->second);
            d->erase(it);
        }
        // Runs once the matches are gone, so a taken entry leaves whole and nothing inside it is
        // listed apart.
        for (auto& [key, nested] : *d) takeKeys(nested, keys, prefix + key + ".", taken);
    } else if (Array* a = value.array()) {
        for (std::size_t i = 0; i < a->size(); ++i) takeKeys((*a)[i], keys, prefix + std::to_string(i) + ".", taken);
    }
}

}  // namespace

Dictionary takeKeysAtAnyDepth(Dictionary& dictionary, std::span<const std::string_view> keys) {
    Value root(std::move(dictionary));
    Dictionary taken;
    takeKeys(root, keys, "", taken);
    // The walk needed a Value, so what remains is moved back out of it.
    dictionary = std::move(*root.dictionary());
    return taken;
}

}  // namespace common
