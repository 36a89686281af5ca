#pragma once
// The bundle an XPC peer belongs to, from its attested executable (never from anything it
// sends): the registered app whose bundle folder holds the executable, or one of its plug-ins.

#include <optional>
#include <set>
#include <string>

#include "platform/ipc/Peer.h"

namespace platform::shell {

struct PeerBundle {
    std::string bundleIdentifier;       // the app's
    std::set<std::string> identifiers;  // the app's and those of the plug-ins inside its bundle
};

// None when the executable lies in no registered app's bundle (or is unknown).
std::optional<PeerBundle> bundleForPeer(const ipc::Peer& peer);

struct ExecutableBundle {
    std::string identifier;  // of the plug-in whose folder holds the executable, else of the app
    bool isPlugIn = false;
};
// The innermost registered bundle holding the executable at device path `executable`.
std::optional<ExecutableBundle> bundleIdentifierOfExecutable(const std::string& executable);

}  // namespace platform::shell
