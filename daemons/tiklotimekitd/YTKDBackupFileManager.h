#pragma once
// The file backup of the face library, in "<home>/Backups" (protection class none): one face
// archive per face ("<UUID>.facebackup"), the face order ("faceList": a keyed archive holding
// the UUIDs under "UUIDs"), the selected face ("selectedFace": its UUID text) and the version
// ("version": "%f"). Every change is handed to the preferences sync for the phone's copy. Read
// back whole to rebuild a library whose setup never completed.
//
// Writers run on the caller's thread (the library curator's callbacks); loading finishes on
// the archivist's queue. Failures are logged and never reported.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "daemons/tiklotimekitd/YTKDZIPArchivist.h"
#include "platform/clockface/Face.h"

namespace tiklotimekitd {

class YTKDBackupFileManager {
public:
    using LoadCompletion = common::OnceCallback<void(std::vector<common::Uuid> orderedUUIDs, std::optional<common::Uuid> selectedUUID,
                                                     std::map<common::Uuid, platform::clockface::Face> facesByUUID, float version)>;

    YTKDBackupFileManager();

    void addFace(const std::optional<platform::clockface::Face>& face, const common::Uuid& uuid);
    void removeFaceWithUUID(const common::Uuid& uuid);
    void setFaceUUIDs(const std::vector<common::Uuid>& uuids);
    void setSelectedFaceUUID(const std::optional<common::Uuid>& uuid);
    void setVersion(float version);
    // Calls the completion once, after the last face has loaded.
    void loadBackupWithCompletion(LoadCompletion completion);

    // "<home>/Backups", made when missing.
    static std::string backupDirectory();

private:
    std::vector<common::Uuid> storedFaceUUIDs() const;
    std::optional<common::Uuid> storedSelectedFaceUUID() const;
    float storedVersion() const;
    void notifyBackupFileChangedAtPath(const std::string& devicePath) const;
    void write(const std::string& name, const common::Bytes& bytes) const;

    YTKDZIPArchivist archivist_;
};

}  // namespace tiklotimekitd
