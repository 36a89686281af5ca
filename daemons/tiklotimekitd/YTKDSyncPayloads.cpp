/*
 * Turns faces, configurations, resource folders, UUIDs and complication samples into payload bytes
 * and back. Faces and resource folders go through the ZIP code, configurations and face orders
 * through JSON text, a selection through bare UUID text, and complication samples through a keyed
 * archive written as a binary property list. A conversion that fails comes out as none, and some
 * decoders also log the reason. Decoding a face or a resource folder starts work that reports on
 * the archivist's queue and blocks the caller until then, so neither may be called on that queue.
 */
#include "daemons/tiklotimekitd/YTKDSyncPayloads.h"

#include "common/plist/PropertyList.h"
#include "daemons/tiklotimekitd/YTKDFaceArchive.h"
#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"
#include "platform/clockface/DeviceFacts.h"
#include "platform/clockface/Logging.h"
#include "platform/dispatch/Semaphore.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;

const common::Log& syncLog() { return clockface::logFor(clockface::LogDomain::Sync); }

std::string text(const common::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

common::Bytes bytesOf(std::string_view text) { return common::Bytes(text.begin(), text.end()); }

// Folds two steps that can fail, archiving and writing the property list, into one optional. The
// reason for a failure is dropped here, not logged.
std::optional<common::Bytes> binaryPlist(const common::Result<common::Value>& archived) {
    if (!archived) return std::nullopt;
    auto bytes = common::plist::writeBinary(*archived);
    return bytes ? std::optional<common::Bytes>(std::move(*bytes)) : std::nullopt;
}

common::Result<common::Value> archiveOf(const common::Bytes& data) { return common::plist::read(data); }

}  // namespace

std::optional<common::Bytes> YTKDArchiveDataForFace(const std::optional<clockface::Face>& face) { return YTKDArchiveFace(face); }

// Makes the callback-based unarchiver synchronous: the callback fills the two locals and then
// signals. It captures them by reference, which holds only because this frame stays in the wait
// until the signal comes.
std::optional<clockface::Face> YTKDFaceFromArchiveData(const std::optional<common::Bytes>& data, std::optional<std::string>* unpackDirectory) {
    if (!data) return std::nullopt;
    platform::Semaphore done;
    std::optional<clockface::Face> face;
    std::optional<std::string> folder;
    YTKDUnarchiveFace(*data, clockface::currentDevice(), clockface::Migration::No,
                      [&](std::optional<clockface::Face> unpacked, std::optional<std::string> directory) {
                          face = std::move(unpacked);
                          folder = std::move(directory);
                          done.signal();
                      });
    done.wait();
    // Without a folder the caller's value stays as it was, so the caller can tell from it whether
    // there is something to remove.
    if (folder && unpackDirectory) *unpackDirectory = std::move(folder);
    return face;
}

std::optional<common::Bytes> YTKDJSONDataForFace(const std::optional<clockface::Face>& face) {
    if (!face) return std::nullopt;
    auto json = common::plist::writeJson(face->jsonObjectRepresentation());
    return json ? std::optional<common::Bytes>(bytesOf(*json)) : std::nullopt;
}

// The payload is the JSON of a whole face, not of a bare configuration: a face is built for the
// current device and only its configuration is kept. JSON that reads well but makes no face gives
// none.
std::optional<clockface::FaceConfiguration> YTKDConfigurationFromFaceData(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto json = common::plist::readJson(text(*data));
    if (!json) return std::nullopt;
    auto face = clockface::Face::fromJSONObject(*json, clockface::currentDevice(), clockface::Migration::No);
    if (!face) return std::nullopt;
    return face->configuration();
}

std::optional<common::Bytes> YTKDZippedResourceData(const std::string& devicePath) { return sharedArchivist().zippedDataForPath(devicePath); }

// Unpacks into a folder made for this call alone, so two payloads never mix their files. On
// success the folder passes to the caller.
std::optional<std::string> YTKDUnzipResourceData(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto target = freshTemporaryDirectory();
    if (!target) return std::nullopt;
    platform::Semaphore done;
    bool unzipped = false;
    sharedArchivist().unzipStream(*data, *target, [&](bool success) {
        unzipped = success;
        done.signal();
    });
    // The callback writes to this frame's locals, so the function must not return before the
    // signal.
    done.wait();
    if (unzipped) return target;
    // A failed unzip may have written some files already; the folder goes with them, as the caller
    // gets no path to remove it by.
    removeTemporaryPaths({*target});
    return std::nullopt;
}

std::optional<common::Bytes> YTKDDataForUUID(const std::optional<common::Uuid>& uuid) {
    if (!uuid) return std::nullopt;
    return bytesOf(uuid->string());
}

std::optional<common::Uuid> YTKDUUIDFromData(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    return common::Uuid::parse(text(*data));
}

// No list and an empty list differ: none stays none, while an empty list becomes the two bytes
// \"[]\" and decodes to an empty list again.
std::optional<common::Bytes> YTKDJSONDataForUUIDs(const std::optional<std::vector<common::Uuid>>& uuids) {
    if (!uuids) return std::nullopt;
    common::Array texts;
    for (const common::Uuid& uuid : *uuids) texts.emplace_back(uuid.string());
    auto json = common::plist::writeJson(common::Value(std::move(texts)));
    return json ? std::optional<common::Bytes>(bytesOf(*json)) : std::nullopt;
}

std::optional<std::vector<common::Uuid>> YTKDUUIDsFromJSONData(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    // Yields either the list or the text of the first refusal, so that each way to fail ends in
    // the one log call below. For an array of a good UUID and \"nope\", the first is stored, the
    // second returns \"invalid UUID string: nope\", and the partial list is dropped.
    auto reason = [&]() -> std::variant<std::string, std::vector<common::Uuid>> {
        auto json = common::plist::readJson(text(*data));
        if (!json) return json.error().localizedDescription();
        if (!json->array()) return std::string("expected an array");
        std::vector<common::Uuid> uuids;
        for (const common::Value& element : *json->array()) {
            if (!element.string()) return std::string("expected an array of strings");
            auto uuid = common::Uuid::parse(*element.string());
            if (!uuid) return "invalid UUID string: " + *element.string();
            uuids.push_back(*uuid);
        }
        return uuids;
    }();
    if (auto* uuids = std::get_if<std::vector<common::Uuid>>(&reason)) return std::move(*uuids);
    syncLog().error("Unable to convert payload data to array of UUIDS: %{public}s", std::get<std::string>(reason));
    return std::nullopt;
}

std::optional<common::Bytes> YTKDArchiveDataForSampleData(const clockface::ComplicationSampleData& sampleData) {
    return binaryPlist(clockface::archiveSampleData(sampleData));
}

std::optional<clockface::ComplicationSampleData> YTKDSampleDataFromArchive(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto archived = archiveOf(*data);
    // A property list that does not read is turned into a failed result of the decoded type, so
    // both kinds of failure reach the same log line with their own error.
    auto decoded = archived ? clockface::unarchiveSampleData(*archived) : common::Result<clockface::ComplicationSampleData>(common::fail(archived.error()));
    if (decoded) return std::move(*decoded);
    syncLog().error("Unable to convert payload data to YTKComplicationSampleData: %@", decoded.error());
    return std::nullopt;
}

std::optional<common::Bytes> YTKDArchiveDataForSampleTemplate(const clockface::ComplicationTemplate& sample) {
    return binaryPlist(clockface::archiveTemplate(sample));
}

std::optional<clockface::ComplicationTemplate> YTKDSampleTemplateFromArchive(const std::optional<common::Bytes>& data) {
    if (!data) return std::nullopt;
    auto archived = archiveOf(*data);
    // Takes the same route as the sample data but through the template's unarchiver, so an archive
    // of sample data is refused here although its property list reads well.
    auto decoded = archived ? clockface::unarchiveTemplate(*archived) : common::Result<clockface::ComplicationTemplate>(common::fail(archived.error()));
    if (decoded) return std::move(*decoded);
    syncLog().error("Unable to convert payload data to DUVComplicationTemplate: %@", decoded.error());
    return std::nullopt;
}

}  // namespace tiklotimekitd
