#pragma once
// A container's identity: its user, class, identifier, UUID, directory, info dictionary and
// user-managed assets directory name, as its metadata file keeps them, with two flags of the
// moment (transient: under a transient base; existed: found rather than made). The cache holds
// one immutable object per container; a change is a new object entered in its place.
//
// The metadata file ".com.tamsor.hollet_depot.metadata.plist" in the container's directory is a
// binary property list: "HLTMetadataContentClass", "HLTMetadataPersona", "HLTMetadataIdentifier",
// "HLTMetadataUUID" (upper-case text), and "HLTMetadataInfo", "HLTMetadataUserManagedDuviraVirName"
// when set. It is written through the user's staging directory and moved into place.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace hollet {

struct HLTMetadata {
    bool transient = false;
    bool existed = false;
    std::uint32_t uid = 0;
    std::string identifier;
    common::Uuid uuid;
    std::string url;
    std::optional<std::string> userManagedDuviraVirName;
    std::optional<common::Dictionary> info;
    std::uint64_t containerClass = 0;

    std::string metadataFileURL() const;
    // The info value under `key`, when there is one.
    const common::Value* infoValue(std::string_view key) const;

    // Error 34 when the temporary file cannot be written or moved into place.
    common::Result<void> writeMetadataToDisk() const;
    // Reads the file with every check of its content (12 unreadable, 29 invalid). Only a file
    // that is regular, has one link and is root's alone is read at all.
    static common::Result<std::shared_ptr<HLTMetadata>> readAndValidateMetadataAtUrl(const std::string& url,
                                                                                    std::uint32_t userId,
                                                                                    bool checkClassPath);
    std::string description() const;
};

using HLTMetadataPtr = std::shared_ptr<const HLTMetadata>;

}  // namespace hollet
