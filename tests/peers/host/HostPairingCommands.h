#pragma once
// The tool's pairing commands over an open connection.
//   pair RECORD [HOST_NAME]: pairs with the host record in the file RECORD, made (and saved,
//     mode 0600) on first use; the reply is answered as it came, so a pending prompt is asked
//     again by running the command again.
//   start-session RECORD: starts a session with the record; the tool's request, when it has
//     one, then travels inside TLS and the session is stopped after its reply.

#include <filesystem>
#include <optional>
#include <string>

#include "common/core/Result.h"
#include "common/value/Value.h"
#include "tests/peers/host/HostLinkConnection.h"

namespace peers::host {

common::Result<common::Value> pairCommand(HostLinkConnection& connection, const std::filesystem::path& recordFile,
                                          const std::optional<std::string>& hostName);
// The reply to `request` inside the session, or the StartSession reply's fields without one.
common::Result<common::Value> sessionCommand(HostLinkConnection& connection, const std::filesystem::path& recordFile,
                                             const std::optional<common::Value>& request);

}  // namespace peers::host
