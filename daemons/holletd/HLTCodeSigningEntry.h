#pragma once
// What the daemon keeps for one code-signing identifier: the registered code-signing info
// (its "com.tamsor.Hollet.Entitlements" holds the entitlements), the child bundles that named
// it as their parent, three flags and the class of its data container. The identifier is the
// key it is stored under. An entry without info means "remove the record".
//
// Serialized form (the legacy mapping file): "CodeSigningInfo", "ChildBundleIds", "Invalid",
// "Placeholder", "RegisteredByCaller", "DataContainerClass".

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace hollet {

struct HLTCodeSigningEntry {
    bool invalid = false;
    bool placeholder = false;
    bool registeredByCaller = false;
    std::optional<common::Dictionary> codeSigningInfo;
    std::optional<std::vector<std::string>> childBundleIdentifiers;
    std::uint64_t dataContainerClass = 0;

    HLTCodeSigningEntry() = default;
    explicit HLTCodeSigningEntry(std::optional<common::Dictionary> info, std::uint64_t dataClass = 0)
        : codeSigningInfo(std::move(info)), dataContainerClass(dataClass) {}
    static HLTCodeSigningEntry fromSerializedDictionary(const common::Dictionary& serialized);

    common::Dictionary serialize() const;
    // The entitlements dictionary of the info, when there is one.
    const common::Dictionary* entitlements() const;
    std::size_t hash() const;
    std::string description() const;
    friend bool operator==(const HLTCodeSigningEntry&, const HLTCodeSigningEntry&) = default;
};

}  // namespace hollet
