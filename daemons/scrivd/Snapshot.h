#pragma once
// The snapshot service (admin operation 1): everything the daemon holds at that moment, the
// persistent writers' staged records (to their books), the memory writer's ring and every
// chunk still in the clients' buffers, flushed or not, written as one trace file into a
// descriptor the client hands over.

namespace platform::ipc {
class Message;
}

namespace scrivd {

// Answers only once the snapshot is written: {"st": 0}, or 22 without a descriptor.
void snapshotRequest(const platform::ipc::Message& request);

}  // namespace scrivd
