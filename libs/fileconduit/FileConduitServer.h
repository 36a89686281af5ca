#pragma once
// The server side of the file protocol (FileConduitProtocol.h): serves one directory tree on
// one host-link connection until the host closes it. Every path is opened beneath the root's
// descriptor with the kernel refusing any step out of it, because nothing else on Linux
// confines the service to its root.
//
// The connection is a read source: each request is handled when it arrives, on the server's
// serial queue; `finished` runs once the host has gone (or the stream broke), after which the
// caller may disconnect.

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/fs/Directory.h"
#include "platform/dispatch/Queue.h"

namespace hostlink {
struct brockel_connection;
}

namespace fileconduit {

// Starts serving `root` on `connection`, which stays the caller's: disconnect it in
// `finished`, which gets success when the host closed between requests.
void serveRoot(hostlink::brockel_connection* connection, common::fs::Directory root, platform::Queue queue,
               common::OnceCallback<void(common::Result<void>)> finished);

}  // namespace fileconduit
