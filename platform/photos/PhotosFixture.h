#pragma once
// Failures of the photo library a test scripts for every process of the device root, kept in
// one property list of the platform's state folder ("photos.plist"):
//   "Unobtainable": true          the library cannot be had (opening, fetches and changes fail
//                                 with LibraryUnavailable)
//   "OrientationErrorUUIDs": [s]  an adjustment of an asset of one of these UUIDs fails its
//                                 change with InvalidImageOrientation, "Invalid image orientation"
//   "AllowDuplicateUUIDs": true   a creation may reuse an asset UUID the library holds
//   "FailingChanges": [kind]      a change holding a request of one of these kinds fails with
//                                 ChangeFailed: "CreateAsset", "ChangeAsset", "DeleteAssets",
//                                 "CreateCollection", "ChangeCollection", "DeleteCollections"
//   "HoldChanges": true           changes asked for without waiting (performChanges) are kept,
//                                 neither applied nor completed, until releaseChanges(); they
//                                 then run in the order they were asked for

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::photos {

inline constexpr const char* kChangesReleasedNotification = "com.tamsor.photos.testing.changes-released";

struct PhotosForTesting {
    static common::Result<void> setUnobtainable(bool unobtainable);
    static common::Result<void> setOrientationErrorUUIDs(const std::vector<std::string>& uuids);
    static common::Result<void> setAllowDuplicateUUIDs(bool allow);
    static common::Result<void> setFailingChanges(const std::vector<std::string>& kinds);
    static common::Result<void> holdChanges();
    // Lifts the hold and tells every process of the device root (a system notification).
    static common::Result<void> releaseChanges();
    // The scripted state ({} when none).
    static common::Value state();
};

}  // namespace platform::photos
