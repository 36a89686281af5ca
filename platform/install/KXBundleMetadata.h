#pragma once
// The record kept beside every installed bundle ("BundleMetadata.plist" at the top of its
// bundle container): when and on which build it was installed, how, why a placeholder install
// failed, and the cached hash of its wrist app's executable. Stored as a keyed archive whose
// root object is the record ("KXBundleMetadata"), each field under its own name; the file is
// written atomically and without data protection. Shared by the installation library and the
// installation framework's clients; its errors are the installer's (KXInstallerErrorDomain).
//
//   auto metadata = KXBundleMetadata::metadataFromURL(container + "/BundleMetadata.plist");
//   if (!metadata && metadata.error().is(common::kObjectLibraryErrorDomain, 260)) ...  // fresh record

#include <cstdint>
#include <optional>
#include <string>

#include "common/archive/Archivable.h"
#include "common/core/Error.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::install {

inline constexpr std::string_view kKXBundleMetadataClassName = "KXBundleMetadata";

class KXBundleMetadata final : public common::archive::Archivable {
public:
    std::optional<common::Date> installDate;
    std::optional<std::string> installBuildVersion;
    std::uint32_t installType = 0;
    std::uint32_t placeholderFailureReason = 0;
    std::optional<common::Error> placeholderFailureUnderlyingError;
    std::uint32_t placeholderFailureUnderlyingErrorSource = 0;
    std::optional<std::string> wristelAppExecutableHash;

    // A missing file is the object library's error 260, unlogged, so callers can start a fresh
    // record; any other failure to read or decode is error 130 (logged).
    static common::Result<KXBundleMetadata> metadataFromURL(const std::string& path);
    // Error 4 (logged) when it cannot be archived or written; an older file then stays.
    common::Result<void> serializeToURL(const std::string& path) const;

    // The hash's bytes (its hexadecimal text decoded); none without a hash or with malformed text.
    std::optional<common::Bytes> wristelAppExecutableHashBytes() const;

    // The record as a message carries it (its keyed archive, references spelled out), and back.
    common::Result<common::Value> archivedValue() const;
    static common::Result<KXBundleMetadata> fromArchivedValue(const common::Value& archived);

    // "<KXBundleMetadata<0x…> installDate=…, …>", every field in declaration order.
    std::string description() const;
    friend bool operator==(const KXBundleMetadata& a, const KXBundleMetadata& b);

    std::string_view archiveClassName() const override { return kKXBundleMetadataClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;
};

}  // namespace platform::install
