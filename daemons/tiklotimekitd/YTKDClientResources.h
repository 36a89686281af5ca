#pragma once
// Resource directories that clients hand over: the store copies them, so the daemon must only
// ever read what the client may show it. Taken as a descriptor of an open folder the client
// passed, or as a device path that lies beneath the client's own temporary or cache folder and
// is reached without passing any link.

#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "daemons/tiklotimekitd/YTKDCollectionStore.h"
#include "platform/ipc/Peer.h"

namespace tiklotimekitd {

// A null argument is no directory (nullptr); anything else that fails the rules is an error.
common::Result<ResourceFolder> resourceFolderFromClient(const platform::ipc::Peer& peer, const common::Value& argument);
common::Result<ResourceFolder> resourceFolderAtClientPath(const platform::ipc::Peer& peer, const std::string& devicePath);

}  // namespace tiklotimekitd
