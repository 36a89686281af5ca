#pragma once
// The kernel's container upcall (platform/sandbox/ContainerUpcall.h): a launching process's
// persona, container type, identifiers, system container and groups in; its home, data and
// temporary directories and its group and system container paths out, each container made when
// missing. Only the kernel (audit pid 0) is answered. Messages arrive one at a time on the main
// queue.

#include <optional>

#include "platform/ipc/SendRight.h"

namespace hollet {

// The answer to a message, or none when the message is not this server's (no reply is sent).
std::optional<platform::ipc::MachMessage> HLTDemuxServer(const platform::ipc::MachMessage& request);
// Answers `request` on its reply port when the demultiplexer handles it.
void HLTHandleUpcall(platform::ipc::MachMessage request);

}  // namespace hollet
