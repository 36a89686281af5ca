#pragma once
// Zip archives of an install unpacked into the staging directory through the archive copier
// (platform/archivecopier), under the high-resource-use assertion. Any error a copier handler
// reports fails the extraction even when the copy itself answers success: code 5
// ("PackageExtractionFailed", "Could not extract archive") with the POSIX error of the last
// file error (0 when none came) beneath it. What was extracted before stays for the installer
// to discard.

#include <optional>
#include <string>

#include "common/core/Error.h"

namespace kestor {

class KXQRKWrapper {
public:
    // False with `error` left empty when no copier can be made.
    static bool extractZipArchiveAtURL(const std::string& archive, const std::string& destination, std::optional<common::Error>* error);
};

}  // namespace kestor
