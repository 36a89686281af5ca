#pragma once
// kestord's side of a ridar-app snapshot: the containing app's identifier is locked for reading
// while the helper builds the snapshot (so no install or uninstall of it runs meanwhile), and
// the helper's answer becomes the result. One object serves one snapshot.

#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace kestor {

class KXWristelAppSnapshot {
public:
    KXWristelAppSnapshot(std::string bundleID, std::string destURL, bool onlyV1AppIfPresent, bool placeholderOnly);
    ~KXWristelAppSnapshot();
    KXWristelAppSnapshot(const KXWristelAppSnapshot&) = delete;
    KXWristelAppSnapshot& operator=(const KXWristelAppSnapshot&) = delete;

    // The helper's error is passed on unchanged.
    common::Result<void> createSnapshotWithError();
    // {"DiskUsageBytes", "CFBundleIdentifier"} once created.
    const common::Dictionary& resultDict() const { return resultDict_; }

private:
    std::string bundleID_;
    std::string destURL_;
    bool onlyV1_;
    bool placeholderOnly_;
    bool identifierLocked_ = false;
    common::Dictionary resultDict_;
};

}  // namespace kestor
