#pragma once
// The sandbox's container upcall: the message the kernel sends the container manager when a
// process with a container is about to start, asking where its containers are, and the
// answer. On Linux the launch service plays the kernel (it sends the upcall for a job that
// names its containers, before exec); `zidevectl upcall` sends crafted ones.
//
// Request: a port message with id kGetProcessContainers, the complex bit, size 52, one
// descriptor (the request's pack buffer as out-of-line memory, a SharedMemory item) and a body
// of the NDR record and the request's length; a trailer of format 0 and 32 bytes.
// Answer (id + 100): on success, complex, size 52, the reply pack buffer as out-of-line
// memory and a body of the NDR record and its length; on failure, size 36 and a body of the NDR
// record and the 32-bit return code.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/SendRight.h"

namespace platform::sandbox {

inline constexpr std::string_view kContainerUpcallService = "com.tamsor.holletd.upcall";
inline constexpr std::uint32_t kGetProcessContainers = 322514900;
inline constexpr std::uint32_t kReplyIdOffset = 100;
inline constexpr std::uint32_t kRequestMessageSize = 52, kErrorReplySize = 36;
inline constexpr std::uint32_t kMinimumTrailerSize = 32;
// The platform's NDR record for this machine (little-endian integers).
inline constexpr std::uint8_t kNdrRecord[8] = {0, 0, 0, 0, 1, 0, 0, 0};

// Request item keys.
inline constexpr std::uint16_t kRequestCodeSignatureId = 0, kRequestContainerId = 1, kRequestApplicationId = 2,
                               kRequestPersonaId = 3, kRequestAppGroupId = 4, kRequestContainerType = 5,
                               kRequestSystemContainerId = 6, kRequestSystemGroupContainerId = 7;
// Reply item keys.
inline constexpr std::uint16_t kReplyStatus = 0, kReplyDataContainer = 1, kReplyTemporaryDirectory = 2,
                               kReplyAppGroupId = 3, kReplyAppGroupPath = 4, kReplyHomeDirectory = 100,
                               kReplySystemContainer = 101, kReplySystemGroupId = 102, kReplySystemGroupPath = 103;
// Sandbox container types (kRequestContainerType).
inline constexpr std::uint32_t kContainerTypeApp = 0, kContainerTypePlugin = 1;

struct ProcessContainerRequest {
    std::optional<std::string> codeSignatureId, containerId, applicationId, systemContainerId;
    std::optional<std::uint32_t> persona, containerType;
    std::vector<std::string> appGroups, systemGroups;
};

struct ProcessContainerReply {
    std::int32_t returnCode = 0;  // 0: the routine answered; else the server's return code
    std::optional<std::uint32_t> status;
    std::optional<std::string> home, dataContainer, temporaryDirectory, systemContainer;
    std::map<std::string, std::string> appGroups, systemGroups;
};

// The request's pack buffer.
common::Bytes packRequest(const ProcessContainerRequest& request);
// The upcall message carrying `packed`, shaped as the kernel shapes it.
common::Result<ipc::MachMessage> upcallMessage(const common::Bytes& packed);
// Reads an answer; fails when it is no answer of this routine.
common::Result<ProcessContainerReply> readReply(const ipc::MachMessage& reply);

// A crafted upcall from its JSON description (LaunchProtocol.h, kUpcallCommand); every field
// the description leaves out takes the kernel's value.
common::Result<ipc::MachMessage> craftedUpcall(const common::Value& description);
// An answer (or its absence) as the JSON text the control tool prints.
std::string describeAnswer(const common::Result<ipc::MachMessage>& answer);

// Sends `message` to the container manager with a reply port of its own; `done` runs on
// `queue` with the answer, or with a failure: Cancelled when the request was dropped without an
// answer (its reply right is gone), Timeout when none came within `timeout`, or no such service.
void sendUpcall(ipc::MachMessage message, Queue queue, std::chrono::milliseconds timeout,
                common::Completion<ipc::MachMessage> done);

}  // namespace platform::sandbox
