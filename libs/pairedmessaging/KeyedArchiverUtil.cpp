/*
 * Converts archivable objects to binary property list bytes and back, in memory or through a file.
 * Each direction is a chain of two steps, object to archive value to bytes or the reverse, in
 * which the first error skips the rest and is logged once. The file variants add only the file
 * access and hand the conversion to the in-memory ones.
 */
#include "libs/pairedmessaging/KeyedArchiverUtil.h"

#include "common/archive/ArchivedError.h"
#include "common/archive/KeyedArchive.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace pairedmessaging {
namespace {

// Builds the class list for the log, such as {(NSDate, NSError)}. The opening "{(" is two
// characters long, so a longer text means a name is already there and a comma is due.
std::string classList(const common::archive::ClassSet& classes) {
    std::string text = "{(";
    for (const auto& name : classes) {
        if (text.size() > 2) text += ", ";
        text += name;
    }
    return text + ")}";
}

}  // namespace

std::optional<common::Bytes> KeyedArchiverUtil::archiveObject(const common::archive::Archivable* object) const {
    // No object is an ordinary case here and is not logged, unlike a failed conversion.
    if (!object) return std::nullopt;
    auto bytes = common::archive::archive(*object).and_then(
        [](const common::Value& archive) { return common::plist::writeBinary(archive); });
    if (!bytes) {
        log_.log("Error (%@) archiving (%{public}s)", bytes.error(), std::string(object->archiveClassName()));
        return std::nullopt;
    }
    return std::move(*bytes);
}

bool KeyedArchiverUtil::archiveObject(const common::archive::Archivable* object, const std::filesystem::path& host,
                                      mode_t mode, std::optional<common::Error>* error) const {
    auto bytes = archiveObject(object);
    // Here `error` is left untouched: the reason, if there was one, is only in the log. It is
    // filled only when the write itself fails.
    if (!bytes) return false;
    auto written = common::fs::writeFileAtomically(host, *bytes, mode);
    if (!written) {
        if (error) *error = written.error();
        return false;
    }
    return true;
}

common::archive::ObjectPtr KeyedArchiverUtil::unarchiveObjectOfClasses(const common::archive::ClassSet& classes,
                                                                      const std::optional<common::Bytes>& data) const {
    // Missing data gives null without a log line, while bytes that are present but cannot be
    // decoded are logged with their count.
    if (!data) return nullptr;
    auto object = common::plist::readBinary(*data).and_then(
        [&](const common::Value& archive) { return common::archive::unarchiveObject(archive, classes); });
    if (!object) {
        log_.log("Error (%@) unarchiving expected classes (%{public}s) with (%lu) bytes data", object.error(),
                 classList(classes), static_cast<unsigned long>(data->size()));
        return nullptr;
    }
    return std::move(*object);
}

common::archive::ObjectPtr KeyedArchiverUtil::unarchiveObjectOfClasses(const common::archive::ClassSet& classes,
                                                                      const std::filesystem::path& host) const {
    auto bytes = common::fs::readFile(host);
    if (!bytes) {
        log_.log("Error (%@) reading data from (%@)", bytes.error(), host.string());
        return nullptr;
    }
    // Naming the optional type selects the overload that takes data.
    return unarchiveObjectOfClasses(classes, std::optional<common::Bytes>(std::move(*bytes)));
}

common::Bytes KeyedArchiverUtil::archiveError(const common::Error& error) const {
    const common::archive::ArchivedError full(error);
    // If the full error does not archive, archiveObject logs that and the reduced copy below is
    // tried, so a fallback still leaves a log line.
    if (auto bytes = archiveObject(&full)) return std::move(*bytes);
    // Text and a number always archive.
    const common::archive::ArchivedError plain(common::Error(error.domain(), error.code(), error.localizedDescription()));
    // Should even the reduced copy fail, the result is empty bytes.
    return archiveObject(&plain).value_or(common::Bytes{});
}

}  // namespace pairedmessaging
