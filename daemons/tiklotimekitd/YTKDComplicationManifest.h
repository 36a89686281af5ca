#pragma once
// Which families each complication client of a complication store has a template for
// ("manifest.plist"): {"ClientToSampleTemplate": {client identifier: [family numbers]}}, each
// family once, in the order first added. Confined to its store's queue.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"

namespace common::fs {
class Directory;
}

namespace tiklotimekitd {

class YTKDComplicationManifest {
public:
    static YTKDComplicationManifest emptyManifest() { return {}; }
    // An empty manifest for a missing file; none (logged) when the content is of other kinds.
    static std::optional<YTKDComplicationManifest> initWithContentsOfFile(const common::fs::Directory& directory,
                                                                         std::string_view relative);
    void writeToFile(const common::fs::Directory& directory, std::string_view relative) const;

    std::vector<std::string> clientIds() const;
    const std::vector<std::int64_t>* familiesWithSampleTemplateForClientIdentifier(const std::string& client) const;
    // True only when the family was appended.
    bool addClientId(const std::string& client, std::int64_t family);
    // True when the client was there.
    bool removeClientId(const std::string& client);

private:
    std::map<std::string, std::vector<std::int64_t>> clientToSampleTemplateFamilies_;
};

}  // namespace tiklotimekitd
