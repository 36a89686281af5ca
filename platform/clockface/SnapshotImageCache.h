#pragma once
// The shared cache of face snapshot images, one file per snapshot key in
// "<cache>/Snapshots" (readable by every process of the device; the daemon writes it). Writes
// and removals run on the cache's queue and complete there; listing and reading are direct.
// A key must be one path component; others are refused (logged) and change nothing.
// noteExternalChangeForKey tells other processes that read the cache to read the key again.

#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::clockface {

// Posted (system-wide) when the daemon has replaced an image.
inline constexpr std::string_view kSnapshotImageChangedNotification = "com.tamsor.tiklotimekit.snapshot-image-changed";

class SnapshotImageCache {
public:
    static SnapshotImageCache& shared();
    // A cache in another device folder (tests).
    explicit SnapshotImageCache(std::string directory);

    // No image removes the key's.
    void setImage(std::optional<common::Bytes> image, std::string key, common::OnceCallback<void()> completion);
    void removeImageForKey(std::string key, common::OnceCallback<void()> completion);
    std::vector<std::string> allKeys() const;
    std::optional<common::Bytes> imageForKey(const std::string& key) const;
    void noteExternalChangeForKey(const std::string& key);

private:
    std::string directory_;
    Queue queue_;
};

}  // namespace platform::clockface
