#include "daemons/holletd/HLTDispatcher.h"

#include <array>

#include "daemons/holletd/HLTClientConnection.h"
#include "daemons/holletd/HLTCodeSigningMapping.h"
#include "daemons/holletd/HLTCommands.h"
#include "daemons/holletd/HLTDaemonSupport.h"
#include "libs/holletcontainer/HLTErrors.h"
#include "libs/holletcontainer/HLTLog.h"
#include "platform/containermanager/HolletProtocol.h"
#include "platform/ipc/Entitlements.h"
#include "platform/procinfo/TestPoint.h"

namespace hollet {

namespace pc = platform::containermanager;
namespace ipc = platform::ipc;

namespace {

using namespace commands;

constexpr std::string_view kAllowed = pc::kEntitlementAllowed;
constexpr std::string_view kAssets = pc::kEntitlementUserManagedAssets;
constexpr std::string_view kTestability = pc::kEntitlementTestability;

constexpr std::array<HLTCommand, pc::kCommandCount> kTable = {{
    {0, createOrLookupContainer, kAllowed, true, true, true},
    {1, containersForUser, kAllowed, true, false, true},
    {2, replaceContainer, kAllowed, true, false, false},
    {3, stageContainerForDelete, kAllowed, true, false, false},
    {4, deleteContainersOnDeathRow, kAssets, false, false, false},
    {5, setInfoValue, kAllowed, true, false, false},
    {6, infoValue, kAllowed, true, false, false},
    {7, containerMetadata, kAllowed, true, false, false},
    {8, recreateDefaultStructure, kAllowed, true, false, false},
    {9, regenerateDirectoryUUID, kAllowed, true, false, false},
    {10, deleteContainer, kAllowed, true, false, false},
    {11, wipePluginDataContainerContent, pc::kEntitlementWipeContainer, true, false, false},
    {12, deleteDataContainerContent, pc::kEntitlementDeleteContainerContent, true, false, false},
    {13, groupContainerPaths, kAllowed, true, true, true},
    {14, groupContainerIdentifiers, kAllowed, true, false, true},
    {15, systemContainerPath, kAllowed, true, true, true},
    {16, systemGroupContainerPaths, kAllowed, true, true, true},
    {17, systemGroupContainerPath, kAllowed, true, true, true},
    {18, processCodeSigningInfo, kAllowed, true, false, false},
    {19, codeSigningInfo, kAllowed, true, false, false},
    {20, invalidateCodeSigningInfo, kAllowed, true, false, false},
    {21, setDataProtection, kAllowed, false, false, false},
    {22, recreateDefaultStructure, kAllowed, true, false, false},
    {23, diskUsage, kAllowed, true, false, true},
    {24, performPivrant, pc::kEntitlementPivrant, true, false, false},
    {25, retryTest, kTestability, true, false, false},
    {26, stageSharedContent, pc::kEntitlementStageSharedContent, true, false, false},
    {27, setNetworkExtension, pc::kEntitlementNetworkExtension, true, false, false},
    {28, userManagedAssetsPath, kAssets, true, true, false},
    {29, deleteUserManagedAsset, kAssets, true, false, false},
    {30, performPerUserPivrant, kAllowed, true, false, false},
    {31, setTestLock, kTestability, true, false, false},
}};

bool booleanEntitlement(const common::Dictionary& d, std::string_view key) {
    auto it = d.find(key);
    return it != d.end() && it->second.isBool() && it->second.asBool() == true;
}

}  // namespace

const HLTCommand* HLTCommandTableRow(std::uint64_t index) { return index < kTable.size() ? &kTable[index] : nullptr; }

std::shared_ptr<HLTClientConnection> checkEntitlementsAndInitClientObject(const ipc::Message& request, const HLTCommand& row) {
    const ipc::Peer& peer = request.peer();
    const OptionalText signing = ipc::signingIdentifierOf(peer.executable());
    if (!signing)
        HLT_LOG(kLogError, "Failed to copy signing ID for pid %d : %@", static_cast<int>(peer.pid()), "no attested signing identifier");
    const common::Dictionary& d = peer.entitlements().values();
    bool entitled = false, otherIdLookup = false, unrestricted = false;
    std::optional<common::Dictionary> lookup;
    std::optional<common::Array> wipe;
    if (!d.empty()) {
        if (booleanEntitlement(d, kAllowed)) {
            otherIdLookup = true;
            unrestricted = row.entitlement != kTestability;
        } else {
            otherIdLookup = booleanEntitlement(d, pc::kEntitlementOtherIdLookup);
            auto it = d.find(pc::kEntitlementLookup);
            if (row.readsLookupEntitlement && it != d.end() && it->second.dictionary()) lookup = *it->second.dictionary();
        }
        if (row.entitlement == pc::kEntitlementWipeContainer) {
            auto it = d.find(pc::kEntitlementWipeContainer);
            if (it != d.end() && it->second.array()) wipe = *it->second.array();
            if (wipe) entitled = true;
            else {
                HLT_LOG(kLogError, "No entitled containers to wipe");
                entitled = unrestricted;
            }
        } else {
            entitled = unrestricted || booleanEntitlement(d, row.entitlement);
        }
        if (entitled || row.openToAnyClient || lookup) {
            if (HLTCodeSigningMapping* mapping = HLTCodeSigningMapping::sharedInstance()) {
                if (std::uint64_t result = mapping->processCallerRegisteredEntitlements(d, signing); result != codeOf(ResultCode::Success))
                    HLT_LOG(kLogError, "Error processing entitlements for %@ : %llu", signing.value_or("(null)"),
                            static_cast<unsigned long long>(result));
            }
        }
    }
    if (!entitled && !row.openToAnyClient && !lookup) {
        HLT_LOG(kLogError, "connection attempt from pid %d (%@) is not entitled", static_cast<int>(peer.pid()), signing.value_or("(null)"));
        return nullptr;
    }
    return std::make_shared<HLTClientConnection>(signing, static_cast<std::uint32_t>(peer.uid()), entitled, otherIdLookup, unrestricted,
                                                 std::move(lookup), std::move(wipe));
}

void HLTProcessXPCEvent(const ipc::Connection& connection, common::Result<ipc::Message> event) {
    if (!event) return;  // the connection is over
    const ipc::Message& request = *event;
    const std::uint64_t index = request.body().uint64At(pc::kCommandKey).value_or(0);
    auto made = request.createReply();
    if (!made) {
        HLT_LOG(kLogError, "Dictionary does not have reply context");
        connection.cancel();
        return;
    }
    HLTCommandContext context{request, std::make_shared<ipc::Reply>(std::move(*made)), nullptr};
    const HLTCommand* row = HLTCommandTableRow(index);
    bool refused = false;
    if (!row) {
        HLT_LOG(kLogError, "Invalid command index: %lld", static_cast<long long>(index));
        context.result = codeOf(ResultCode::NotAcceptable);
        refused = true;
    } else if (row->commandIndex != index) {
        HLT_LOG(kLogError, "Invalid command at index %llu", static_cast<unsigned long long>(index));
        context.result = codeOf(ResultCode::NotAcceptable);
        refused = true;
    } else if (!(context.client = checkEntitlementsAndInitClientObject(request, *row))) {
        context.result = codeOf(ResultCode::NotEntitled);
        refused = true;
    } else {
        // Tests end the daemon here: a request taken, nothing of it done.
        platform::procinfo::reachTestPoint("command-" + std::to_string(index));
        try {
            row->handler(context);
        } catch (const std::exception& e) {
            context.result = errorNumber(HLTExceptionError("HLTProcessXPCEvent", e));
        }
    }
    if (refused || row->sendsReply || context.result != codeOf(ResultCode::Success)) {
        context.replyBody().set(std::string(pc::kReplyErrorKey), common::Value::uint64(context.result));
        std::move(*context.reply).send();
    }
}

}  // namespace hollet
