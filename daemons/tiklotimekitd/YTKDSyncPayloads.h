#pragma once
// The payloads of sync messages: one encoder and one decoder per kind. Encoders answer none
// for no value; decoders answer none, never an error, for bytes that do not decode. The
// decoders that unpack archives wait for the archivist, which completes on its own queue.

#include <optional>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/clockface/Complications.h"
#include "platform/clockface/Face.h"
#include "platform/clockface/FaceConfiguration.h"

namespace tiklotimekitd {

// Add face and upgrade face: the face archive.
std::optional<common::Bytes> YTKDArchiveDataForFace(const std::optional<platform::clockface::Face>& face);
// On success `unpackDirectory` gets the folder the face was unpacked into (its resources lie
// there), which the caller removes; it is left alone otherwise.
std::optional<platform::clockface::Face> YTKDFaceFromArchiveData(const std::optional<common::Bytes>& data,
                                                                 std::optional<std::string>* unpackDirectory);

// Configuration updates: the face's compact JSON.
std::optional<common::Bytes> YTKDJSONDataForFace(const std::optional<platform::clockface::Face>& face);
std::optional<platform::clockface::FaceConfiguration> YTKDConfigurationFromFaceData(const std::optional<common::Bytes>& data);

// Resource directories (device paths): zipped, and unpacked into a fresh folder under the
// process's temporary folder.
std::optional<common::Bytes> YTKDZippedResourceData(const std::string& devicePath);
std::optional<std::string> YTKDUnzipResourceData(const std::optional<common::Bytes>& data);

// The selection: the UUID's text.
std::optional<common::Bytes> YTKDDataForUUID(const std::optional<common::Uuid>& uuid);
std::optional<common::Uuid> YTKDUUIDFromData(const std::optional<common::Bytes>& data);

// The order: a compact JSON array of UUID texts; one element that is no UUID text refuses all.
std::optional<common::Bytes> YTKDJSONDataForUUIDs(const std::optional<std::vector<common::Uuid>>& uuids);
std::optional<std::vector<common::Uuid>> YTKDUUIDsFromJSONData(const std::optional<common::Bytes>& data);

// Complications: keyed archives (binary property lists) decoded with only their classes.
std::optional<common::Bytes> YTKDArchiveDataForSampleData(const platform::clockface::ComplicationSampleData& sampleData);
std::optional<platform::clockface::ComplicationSampleData> YTKDSampleDataFromArchive(const std::optional<common::Bytes>& data);
std::optional<common::Bytes> YTKDArchiveDataForSampleTemplate(const platform::clockface::ComplicationTemplate& sample);
std::optional<platform::clockface::ComplicationTemplate> YTKDSampleTemplateFromArchive(const std::optional<common::Bytes>& data);

}  // namespace tiklotimekitd
