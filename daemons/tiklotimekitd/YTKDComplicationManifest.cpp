/*
 * Keeps the list of template families for each client and moves it between memory and a property
 * list. Loading works in two stages: the shape of the whole document is checked first, and a wrong
 * kind anywhere rejects it; then the entries are copied, and unusable ones are left out one by
 * one. Changes made afterwards stay in memory until writeToFile is called.
 */
#include "daemons/tiklotimekitd/YTKDComplicationManifest.h"

#include <algorithm>

#include "common/fs/Directory.h"
#include "common/plist/PropertyList.h"
#include "platform/clockface/Logging.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

constexpr std::string_view kTableKey = "ClientToSampleTemplate";

// Gives the reason why the document cannot be used, or nothing when its shape is right. The
// copying loop depends on this check, because it dereferences each families array without testing
// it.
std::optional<std::string> invalidity(const common::Value& value) {
    const common::Dictionary* top = value.dictionary();
    if (!top) return "the manifest is not a dictionary";
    // Applies to each top-level key, including ones this code does not read.
    for (const auto& [key, entry] : *top)
        if (!entry.dictionary()) return "value of key " + key + " is not a dictionary";
    const common::Dictionary* table = value.dictionaryAt(kTableKey);
    // A document without the table is valid and loads as an empty manifest.
    if (!table) return std::nullopt;
    for (const auto& [client, families] : *table) {
        if (!families.array()) return "families of " + client + " are not an array";
        for (const common::Value& family : *families.array())
            if (!family.isNumber() || family.isBool()) return "a family of " + client + " is not a number";
    }
    return std::nullopt;
}

}  // namespace

std::optional<YTKDComplicationManifest> YTKDComplicationManifest::initWithContentsOfFile(const common::fs::Directory& directory,
                                                                                        std::string_view relative) {
    auto bytes = directory.readFile(relative);
    if (!bytes) return emptyManifest();
    auto value = common::plist::read(*bytes);
    // The reason is either the parser's error or the wrong shape; both give up the whole manifest.
    std::optional<std::string> reason = value ? invalidity(*value) : value.error().localizedDescription();
    if (reason) {
        logFor(LogDomain::CollectionStore).log("Unable to read manifest at path %{public}s: %{public}s", std::string(relative), *reason);
        return std::nullopt;
    }
    YTKDComplicationManifest manifest;
    if (const common::Dictionary* table = value->dictionaryAt(kTableKey))
        for (const auto& [client, families] : *table) {
            // Client identifiers become folder names in the store, so one such as "a/b" is skipped
            // while the rest of the table still loads.
            if (!common::fs::isSinglePathComponent(client)) {
                logFor(LogDomain::Complications).error("dropping complication client \"%{public}s\": it cannot name a folder", client);
                continue;
            }
            // Creates the entry even when the array is empty, so a client without families is
            // still listed.
            auto& list = manifest.clientToSampleTemplateFamilies_[client];
            for (const common::Value& family : *families.array())
                if (auto n = family.asInt64(); n && std::find(list.begin(), list.end(), *n) == list.end()) list.push_back(*n);
        }
    return manifest;
}

void YTKDComplicationManifest::writeToFile(const common::fs::Directory& directory, std::string_view relative) const {
    common::Dictionary table;
    for (const auto& [client, families] : clientToSampleTemplateFamilies_) {
        common::Array list;
        for (std::int64_t family : families) list.emplace_back(common::Value::int64(family));
        table[client] = common::Value(std::move(list));
    }
    auto bytes = common::plist::writeXml(common::Value(common::Dictionary{{std::string(kTableKey), common::Value(std::move(table))}}));
    // A failure is logged but not returned, so the caller goes on with the manifest in memory.
    if (!bytes || !directory.writeFileAtomically(relative, *bytes, 0644))
        logFor(LogDomain::StoreFiles).error("cannot write the complication manifest");
}

std::vector<std::string> YTKDComplicationManifest::clientIds() const {
    std::vector<std::string> out;
    for (const auto& [client, families] : clientToSampleTemplateFamilies_) out.push_back(client);
    return out;
}

// Null means an unknown client, which differs from a known client with an empty list. The pointer
// refers into the map and must not be used after that client has been removed.
const std::vector<std::int64_t>* YTKDComplicationManifest::familiesWithSampleTemplateForClientIdentifier(const std::string& client) const {
    auto it = clientToSampleTemplateFamilies_.find(client);
    return it == clientToSampleTemplateFamilies_.end() ? nullptr : &it->second;
}

// Adding family 0 to a new client creates the list [0] and returns true; adding it again changes
// nothing and returns false.
bool YTKDComplicationManifest::addClientId(const std::string& client, std::int64_t family) {
    auto& families = clientToSampleTemplateFamilies_[client];
    if (std::find(families.begin(), families.end(), family) != families.end()) return false;
    families.push_back(family);
    return true;
}

bool YTKDComplicationManifest::removeClientId(const std::string& client) { return clientToSampleTemplateFamilies_.erase(client) > 0; }

}  // namespace tiklotimekitd
