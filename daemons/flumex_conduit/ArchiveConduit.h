#pragma once
// flumex_conduit: receives a stream from the host and either extracts it as a zip archive into
// a folder under the Media folder, or writes it unchanged to one file there; after an
// extraction it can install the extracted app. Each host connection is one transfer session.

#include "common/value/Value.h"

namespace hostlink {
struct brockel_connection;
}

namespace flumex {

inline constexpr std::string_view kServiceName = "com.tamsor.flumex_conduit";
inline constexpr std::string_view kMediaFolder = "/private/var/mobile/Media";

class ArchiveConduit {
public:
    static ArchiveConduit& shared();
    // Checks in under kServiceName; each host connection runs a session of its own.
    void start();
};

// Where "MediaSubdir" leads: the device path below the Media folder (links resolved as far as
// the path exists), or none when it resolves to the Media folder itself or outside it.
std::optional<std::string> destinationBelowMedia(std::string_view mediaSubdir);

}  // namespace flumex
