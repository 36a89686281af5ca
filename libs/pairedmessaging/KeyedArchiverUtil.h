#pragma once
// Error objects and dates inside paired-device messages travel as keyed archives (binary
// property lists). The sync daemons archive with secure coding, unarchive admitting only the
// classes they expect, and log every failure on their own log; nothing fails louder than a
// null answer, except through the error of a file write.

#include <filesystem>
#include <memory>
#include <optional>

#include "common/archive/Archivable.h"
#include "common/core/Error.h"
#include "common/log/Log.h"
#include "common/value/Value.h"

namespace pairedmessaging {

class KeyedArchiverUtil {
public:
    explicit KeyedArchiverUtil(const common::Log& log) : log_(log) {}

    // None for no object or when archiving failed ("Error (%@) archiving (%@)").
    std::optional<common::Bytes> archiveObject(const common::archive::Archivable* object) const;
    // Whether the file was written; a failed write's error goes to `error`.
    bool archiveObject(const common::archive::Archivable* object, const std::filesystem::path& host, mode_t mode,
                       std::optional<common::Error>* error) const;
    // None for no bytes, or when the bytes are no archive of the allowed classes.
    common::archive::ObjectPtr unarchiveObjectOfClasses(const common::archive::ClassSet& classes,
                                                        const std::optional<common::Bytes>& data) const;
    common::archive::ObjectPtr unarchiveObjectOfClasses(const common::archive::ClassSet& classes,
                                                        const std::filesystem::path& host) const;

    // An error as a keyed archive; one whose details cannot be archived travels as its domain,
    // code and description, so a failure never reads as success on the other side.
    common::Bytes archiveError(const common::Error& error) const;

private:
    const common::Log& log_;
};

}  // namespace pairedmessaging
