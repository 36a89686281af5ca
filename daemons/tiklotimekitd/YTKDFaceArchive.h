#pragma once
// The face archive: a zipped folder holding the face's JSON form as "face.json" and its
// resources as "Resources". Backups and the phone's sync messages carry faces in this form.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/clockface/Face.h"

namespace tiklotimekitd {

class YTKDZIPArchivist;

// None for no face, or when nothing could be packed.
std::optional<common::Bytes> YTKDArchiveFace(const std::optional<platform::clockface::Face>& face,
                                             const YTKDZIPArchivist* archivist = nullptr);

// Unpacks into a fresh folder under the process's temporary folder and builds the face for
// `device`, its resource directory the unpacked "Resources" when there is one. The completion
// gets the face and the folder (which the caller removes), or none and none, possibly on
// another thread. On internal builds data that does not unzip is kept under the home's "tmp"
// for analysis, and the wearer is told once per process.
using UnarchiveCompletion = common::OnceCallback<void(std::optional<platform::clockface::Face>, std::optional<std::string>)>;
void YTKDUnarchiveFace(common::Bytes data, const platform::clockface::FaceDevice& device, platform::clockface::Migration migration,
                       UnarchiveCompletion completion, const YTKDZIPArchivist* archivist = nullptr);

// The process's one archivist, for callers that give none.
const YTKDZIPArchivist& sharedArchivist();
// A new empty folder (device path) under the process's temporary folder.
std::optional<std::string> freshTemporaryDirectory();
// Deletes each path (device paths the daemon made) with what it holds; errors are ignored.
void removeTemporaryPaths(const std::vector<std::string>& devicePaths);

}  // namespace tiklotimekitd
