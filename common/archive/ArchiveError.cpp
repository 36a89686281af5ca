/*
 * Turns an archive error code into a general Error carrying the archive domain, the code's number
 * and the caller's text.
 */
#include "common/archive/ArchiveError.h"

namespace common::archive {

Error archiveError(ArchiveError code, std::string description) {
    return Error(std::string(kKeyedArchiveErrorDomain), static_cast<std::int64_t>(code), std::move(description));
}

}  // namespace common::archive
