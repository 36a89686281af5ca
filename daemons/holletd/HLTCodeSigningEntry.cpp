/*
 * Turns an entry into its dictionary form and back, and derives from it the entitlements, a hash
 * and a log line. Both directions use the same six keys, so a field added to one must be added to
 * the other. Absent info or children stay absent on a round trip, while flags and class are always
 * written.
 */
#include "daemons/holletd/HLTCodeSigningEntry.h"

#include "platform/containermanager/HolletProtocol.h"

namespace hollet {

namespace pc = platform::containermanager;

HLTCodeSigningEntry HLTCodeSigningEntry::fromSerializedDictionary(const common::Dictionary& d) {
    HLTCodeSigningEntry e;
    const common::Value v(d);
    if (const common::Dictionary* info = v.dictionaryAt("CodeSigningInfo")) e.codeSigningInfo = *info;
    // An empty array gives an empty list, a missing key gives none, and operator== tells the two
    // apart. Elements that are not strings are dropped.
    if (const common::Array* children = v.arrayAt("ChildBundleIds")) {
        e.childBundleIdentifiers.emplace();
        for (const common::Value& c : *children)
            if (c.string()) e.childBundleIdentifiers->push_back(*c.string());
    }
    e.invalid = v.boolAt("Invalid").value_or(false);
    e.placeholder = v.boolAt("Placeholder").value_or(false);
    e.registeredByCaller = v.boolAt("RegisteredByCaller").value_or(false);
    e.dataContainerClass = v.uint64At("DataContainerClass").value_or(0);
    return e;
}

common::Dictionary HLTCodeSigningEntry::serialize() const {
    common::Dictionary d;
    if (codeSigningInfo) d["CodeSigningInfo"] = common::Value(*codeSigningInfo);
    if (childBundleIdentifiers) d["ChildBundleIds"] = common::Value(common::Array(childBundleIdentifiers->begin(), childBundleIdentifiers->end()));
    d["Invalid"] = common::Value(invalid);
    d["Placeholder"] = common::Value(placeholder);
    d["RegisteredByCaller"] = common::Value(registeredByCaller);
    d["DataContainerClass"] = common::Value::uint64(dataContainerClass);
    return d;
}

// The pointer leads into this entry's own info, so it must not outlive the entry or a change to
// codeSigningInfo.
const common::Dictionary* HLTCodeSigningEntry::entitlements() const {
    if (!codeSigningInfo) return nullptr;
    auto it = codeSigningInfo->find(pc::kCodeSigningEntitlementsKey);
    return it == codeSigningInfo->end() ? nullptr : it->second.dictionary();
}

std::size_t HLTCodeSigningEntry::hash() const {
    std::size_t h = codeSigningInfo ? common::Value(*codeSigningInfo).hash() : 0;
    if (childBundleIdentifiers) h ^= common::Value(common::Array(childBundleIdentifiers->begin(), childBundleIdentifiers->end())).hash();
    // Flags add distinct amounts: invalid plus registeredByCaller adds 10. The class counts only
    // as zero or not, so classes 2 and 4 hash alike and only operator== separates them.
    if (invalid) h += 2;
    if (placeholder) h += 4;
    if (registeredByCaller) h += 8;
    if (dataContainerClass) h += 16;
    return h;
}

std::string HLTCodeSigningEntry::description() const {
    auto yn = [](bool b) { return b ? "Y" : "N"; };
    std::string children = "(null)";
    // No list prints "(null)", an empty one "()", and two children "(a, b)".
    if (childBundleIdentifiers) {
        children = "(";
        for (std::size_t i = 0; i < childBundleIdentifiers->size(); ++i) children += (i ? ", " : "") + (*childBundleIdentifiers)[i];
        children += ")";
    }
    return std::string("<HLTCodeSigningEntry invalid: ") + yn(invalid) + ", placeholder: " + yn(placeholder) +
           ", regByCaller: " + yn(registeredByCaller) + ", dataClass: " + std::to_string(dataContainerClass) +
           ", childBundles: " + children + ", CSinfo: " + (codeSigningInfo ? common::Value(*codeSigningInfo).description() : "(null)") +
           ">";
}

}  // namespace hollet
