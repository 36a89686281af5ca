#include "daemons/holletd/HLTKernServer.h"

#include <cstring>
#include <map>
#include <vector>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTGlobalConfiguration.h"
#include "libs/holletcontainer/HLTLog.h"
#include "libs/holletcontainer/HLTPropertyList.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/ipc/SharedMemory.h"
#include "platform/sandbox/ContainerUpcall.h"
#include "platform/sandbox/PackBuffer.h"

namespace hollet {

namespace pc = platform::containermanager;
namespace sb = platform::sandbox;
namespace ipc = platform::ipc;

namespace {

constexpr std::uint32_t kBadIdProbe = sb::kGetProcessContainers + 1;
constexpr std::int32_t kMigTrailerError = -309;

struct Request {
    OptionalText codeSignatureId, containerId, applicationId, systemContainerId;
    std::uint32_t persona = 0, containerType = 0;
    std::vector<std::string> appGroups, systemGroups;
};

OptionalText unpackToNSString(sb::sb_packbuff* b, const char* label, int& error) {
    const char* text = sb::sb_packbuff_unpack_string(b, nullptr, &error);
    if (error) {
        HLT_LOG(kLogError, "failed: to unpack string for %s. error: %d\n", label, error);
        return std::nullopt;
    }
    return std::string(text);
}

// Reads the request's items; the routine's return code when they cannot be read.
std::optional<std::int32_t> readRequest(std::vector<std::uint8_t>& bytes, Request& r) {
    HLT_LOG(kLogDebug, "request size: %u (%p)", static_cast<unsigned>(bytes.size()), static_cast<void*>(bytes.data()));
    sb::sb_packbuff* b = sb::sb_packbuff_init_with_buffer(bytes.data(), static_cast<std::uint32_t>(bytes.size()), true, sb::kPackBuffDeallocNone);
    if (!b) {
        HLT_LOG(kLogError, "sb_packbuff_init() of request data fails");
        return 9;
    }
    HLT_LOG(kLogDebug, "request packbuff byte address:%p", static_cast<void*>(bytes.data()));
    std::optional<std::int32_t> failure;
    std::uint16_t key;
    while (!failure && sb::sb_packbuff_get_item_value_type(b, &key)) {
        int error = 0;
        switch (key) {
        case sb::kRequestCodeSignatureId: r.codeSignatureId = unpackToNSString(b, "CM_KERN_REQUEST_CODE_SIGNATURE_ID", error); break;
        case sb::kRequestContainerId: r.containerId = unpackToNSString(b, "CM_KERN_REQUEST_CONTAINER_ID", error); break;
        case sb::kRequestApplicationId: r.applicationId = unpackToNSString(b, "CM_KERN_REQUEST_APPLICATION_ID", error); break;
        case sb::kRequestSystemContainerId: r.systemContainerId = unpackToNSString(b, "CM_KERN_REQUEST_CONTAINER_ID", error); break;
        case sb::kRequestAppGroupId:
            if (auto group = unpackToNSString(b, "CM_KERN_REQUEST_APP_GROUP_ID", error)) r.appGroups.push_back(*group);
            break;
        case sb::kRequestSystemGroupContainerId:
            if (auto group = unpackToNSString(b, "CM_KERN_REQUEST_SYSTEM_GROUP_CONTAINER_ID", error)) r.systemGroups.push_back(*group);
            break;
        case sb::kRequestPersonaId:
            r.persona = sb::sb_packbuff_unpack_uint32(b, &error);
            if (error) HLT_LOG(kLogError, "failed: to unpack uint32 for CM_KERN_REQUEST_PERSONA_ID. error: %d\n", error);
            break;
        case sb::kRequestContainerType:
            r.containerType = sb::sb_packbuff_unpack_uint32(b, &error);
            if (error) HLT_LOG(kLogError, "failed: to unpack uint32 for CM_KERN_REQUEST_CONTAINER_TYPE. error: %d\n", error);
            break;
        default:
            HLT_LOG(kLogError, "unexpected value: %u\n", key);
            failure = 4;
            continue;
        }
        if (error) failure = 5;
    }
    sb::sb_packbuff_free(b);
    return failure;
}

std::uint64_t dataClassFor(const std::string& identifier, std::uint32_t containerType) {
    HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance();
    const std::uint64_t recorded = mapping ? mapping->dataContainerTypeForIdentifier(identifier) : 0;
    if (pc::isDataClass(recorded)) {
        if (containerType == sb::kContainerTypePlugin && recorded != 4) {
            HLT_LOG(kLogNotice, "SB Type: %u, KX Type: %llu.  Declaring this a plugin", containerType, static_cast<unsigned long long>(recorded));
            return 4;
        }
        if (containerType == sb::kContainerTypeApp && recorded != 2)
            HLT_LOG(kLogNotice, "SB type is app, but KX type is %llu", static_cast<unsigned long long>(recorded));
        return recorded;
    }
    HLT_LOG(kLogError, "Invalid data container class for %@: %llu", identifier, static_cast<unsigned long long>(recorded));
    const std::uint64_t fallback = containerType == sb::kContainerTypePlugin ? 4 : 2;
    HLT_LOG(kLogNotice, "SB Type: %u, falling back to class: %llu", containerType, static_cast<unsigned long long>(fallback));
    return fallback;
}

// The reply items, or the routine's return code.
std::int32_t serverGetProcessContainers(std::vector<std::uint8_t> bytes, const ipc::AuditToken& audit, std::vector<std::uint8_t>& replyBytes) {
    if (audit.pid() != 0) return 5;
    Request r;
    if (auto failure = readRequest(bytes, r)) return *failure;
    sb::sb_packbuff* reply = sb::sb_packbuff_new(4096);
    if (!reply) return 9;
    auto& client = HLTClientConnection::sharedClientConnection();
    client.setAllowOtherIdLookup(true);
    client.setAllowGroupIdLookup(true);
    client.setUnrestricted(true);
    std::uint32_t status = 1;
    auto look = [&](std::uint32_t user, const std::string& identifier, std::uint64_t containerClass, const char* failure) -> std::optional<std::string> {
        auto container = client.createOrLookupContainerForUser(user, identifier, true, containerClass, false, true);
        if (container) return (*container)->url;
        HLT_LOG(kLogError, failure, static_cast<unsigned long long>(errorNumber(container.error())));
        status = 0;
        return std::nullopt;
    };
    const OptionalText dataIdentifier = r.containerId ? r.containerId : r.codeSignatureId;
    std::optional<std::string> data, system;
    if (dataIdentifier)
        data = look(r.persona, *dataIdentifier, dataClassFor(*dataIdentifier, r.containerType), "createOrLookupContainerForUser: Failed with error: %llu");
    if (r.systemContainerId)
        system = look(pc::kSystemContainerUserId, *r.systemContainerId, 12, "createOrLookupContainerForUser:(system container) Failed with error: %llu");
    std::map<std::string, std::string> groups, systemGroups;
    for (const std::string& g : r.appGroups)
        if (auto path = look(r.persona, g, 7, "createOrLookupGroupContainersForUser: Failed with error: %llu")) groups[g] = *path;
    for (const std::string& g : r.systemGroups)
        if (auto path = look(pc::kSystemContainerUserId, g, 13, "createOrLookupContainerForUser:(system group container) Failed with error: %llu"))
            systemGroups[g] = *path;
    if (status == 1) {
        const std::string home =
            r.persona == 0 ? "/private/var/root"
                           : HLTGlobalConfiguration::sharedInstance().getPerUserConfigurationForUserId(r.persona).userHomeDirectory();
        auto described = [](const std::map<std::string, std::string>& paths) {
            common::Dictionary d;
            for (const auto& [id, path] : paths) d[id] = common::Value(path);
            return common::Value(std::move(d)).description();
        };
        HLT_LOG(kLogDebug, "UPCALL-Containers for %@(%u):", dataIdentifier.value_or("(null)"), r.persona);
        HLT_LOG(kLogDebug, "dataContainerURL: %@", data.value_or("(null)"));
        HLT_LOG(kLogDebug, "tempContainerURL: %@", data ? urlByAppending(*data, "tmp") : std::string("(null)"));
        HLT_LOG(kLogDebug, "homeDirURL: %@", home);
        HLT_LOG(kLogDebug, "groupURLs: %@", described(groups));
        HLT_LOG(kLogDebug, "systemContainerURL: %@", system.value_or("(null)"));
        HLT_LOG(kLogDebug, "systemGroupURLs: %@", described(systemGroups));
        auto packString = [&](std::uint16_t key, const std::string& value) {
            if (status != 1) return;
            if (int error = sb::sb_packbuff_pack_string(reply, key, value.c_str(), static_cast<std::uint32_t>(value.size()))) {
                HLT_LOG(kLogError, "sb_packbuff_pack_string() fails: %d; type: %u, path: %s\n", error, key, value);
                status = 0;
            }
        };
        auto packGroups = [&](const std::map<std::string, std::string>& paths, std::uint16_t idKey, std::uint16_t pathKey, const char* failure) {
            for (const auto& [id, path] : paths) {
                if (status != 1) return;
                if (int error = sb::sb_packbuff_pack_key_with_string_value(reply, idKey, id.c_str(), pathKey, path.c_str())) {
                    HLT_LOG(kLogError, failure, error, id, path);
                    status = 0;
                }
            }
        };
        if (!home.empty()) packString(sb::kReplyHomeDirectory, home);
        if (data) {
            packString(sb::kReplyDataContainer, *data);
            packString(sb::kReplyTemporaryDirectory, urlByAppending(*data, "tmp"));
        }
        packGroups(groups, sb::kReplyAppGroupId, sb::kReplyAppGroupPath,
                   "sb_packbuff_pack_key_with_string_value() fails: %d; group ID: %s, group container: %s\n");
        if (system) packString(sb::kReplySystemContainer, *system);
        packGroups(systemGroups, sb::kReplySystemGroupId, sb::kReplySystemGroupPath,
                   "sb_packbuff_pack_key_with_string_value() fails: %d; group ID: %s, system group container: %s\n");
    }
    if (int error = sb::sb_packbuff_pack_uint32(reply, sb::kReplyStatus, status))
        HLT_LOG(kLogError, "sb_packbuff_pack_uint32() fails: %d; type: %u, value: %u\n", error, sb::kReplyStatus, status);
    const auto* packed = static_cast<const std::uint8_t*>(sb::sb_packbuff_get_bytes(reply));
    replyBytes.assign(packed, packed + sb::sb_packbuff_get_size(reply));
    sb::sb_packbuff_free(reply);
    return 0;
}

ipc::MachMessage errorReply(const ipc::MachMessage& request, std::int32_t code) {
    ipc::MachMessage reply;
    reply.id = request.id + sb::kReplyIdOffset;
    reply.header = ipc::MachHeader{request.header.bits & 0x1F, sb::kErrorReplySize, 0, 0, 0};
    reply.body.assign(std::begin(sb::kNdrRecord), std::end(sb::kNdrRecord));
    reply.body.resize(12);
    std::memcpy(reply.body.data() + 8, &code, 4);
    return reply;
}

}  // namespace

std::optional<ipc::MachMessage> HLTDemuxServer(const ipc::MachMessage& request) {
    HLT_LOG(kLogDebug, "in demux_server(); request->msgh_id: %d", static_cast<int>(request.id));
    if (request.id != sb::kGetProcessContainers && request.id != kBadIdProbe) return std::nullopt;
    HLT_LOG(kLogDebug, "handling incomming request for container_manager server");
    if (request.id == kBadIdProbe) return std::nullopt;
    const ipc::MachHeader& h = request.header;
    std::uint32_t length = 0;
    if (request.body.size() >= 12) std::memcpy(&length, request.body.data() + 8, 4);
    const ipc::SharedMemory* memory = request.items.empty() ? nullptr : ipc::sharedMemoryIn(request.items[0]);
    std::int32_t code = 0;
    if (!(h.bits & ipc::kMachMsgComplex) || h.descriptorCount != 1 || h.size != sb::kRequestMessageSize) code = ipc::kMigBadArguments;
    else if (!memory || memory->size() != length || request.body.size() < 12) code = ipc::kMigTypeError;
    else if (h.trailerType != 0 || h.trailerSize < sb::kMinimumTrailerSize) code = kMigTrailerError;
    std::vector<std::uint8_t> replyBytes;
    if (code == 0) {
        auto mapping = memory->map(ipc::SharedMemory::Access::ReadOnly);
        std::vector<std::uint8_t> bytes;
        if (mapping) bytes.assign(mapping->data(), mapping->data() + std::min<std::size_t>(length, mapping->size()));
        code = mapping ? serverGetProcessContainers(std::move(bytes), request.audit, replyBytes) : 9;
    }
    ipc::MachMessage reply = errorReply(request, code);
    if (code == 0) {
        auto message = sb::upcallMessage(replyBytes);
        if (!message) {
            HLT_LOG(kLogError, "vm_read(%p, %lu) fails: %d", static_cast<void*>(replyBytes.data()), static_cast<unsigned long>(replyBytes.size()), 12);
            reply = errorReply(request, 12);
        } else {
            HLT_LOG(kLogDebug, "packbuff bytes: %p, reply bytes: %p, reply size: %u", static_cast<void*>(replyBytes.data()),
                    static_cast<const void*>(&message->items), static_cast<unsigned>(replyBytes.size()));
            reply = std::move(*message);
            reply.id = request.id + sb::kReplyIdOffset;
            reply.header.bits = (request.header.bits & 0x1F) | ipc::kMachMsgComplex;
            reply.header.trailerSize = 0;
        }
    }
    HLT_LOG(kLogDebug, "container_manager server returns: %d", 1);
    return reply;
}

void HLTHandleUpcall(ipc::MachMessage request) {
    auto reply = HLTDemuxServer(request);
    request.items.clear();  // the request's memory goes back at once
    if (reply && request.replyPort) (void)request.replyPort->send(*reply, std::chrono::milliseconds(0));
}

}  // namespace hollet
