/*
 * Supplies the class name, the only thing a null object archives.
 */
#include "common/archive/ArchivedNull.h"

#include "common/archive/ClassNames.h"

namespace common::archive {

std::string_view ArchivedNull::archiveClassName() const { return kNullClassName; }

}  // namespace common::archive
