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

#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::photos {

struct PhotosForTesting {
    static common::Result<void> setUnobtainable(bool unobtainable);
    static common::Result<void> setOrientationErrorUUIDs(const std::vector<std::string>& uuids);
    static common::Result<void> setAllowDuplicateUUIDs(bool allow);
    static common::Result<void> setFailingChanges(const std::vector<std::string>& kinds);
    // The scripted state ({} when none).
    static common::Value state();
};

}  // namespace platform::photos
