#pragma once
// The handlers of the 32 commands (HolletProtocol.h): each reads its request keys, applies
// the user-id rule, calls one operation and writes its reply keys.

#include "daemons/holletd/HLTDispatcher.h"

namespace hollet::commands {

void createOrLookupContainer(HLTCommandContext& c);
void containersForUser(HLTCommandContext& c);
void replaceContainer(HLTCommandContext& c);
void stageContainerForDelete(HLTCommandContext& c);
void deleteContainersOnDeathRow(HLTCommandContext& c);
void setInfoValue(HLTCommandContext& c);
void infoValue(HLTCommandContext& c);
void containerMetadata(HLTCommandContext& c);
void recreateDefaultStructure(HLTCommandContext& c);
void regenerateDirectoryUUID(HLTCommandContext& c);
void deleteContainer(HLTCommandContext& c);
void wipePluginDataContainerContent(HLTCommandContext& c);
void deleteDataContainerContent(HLTCommandContext& c);
void groupContainerPaths(HLTCommandContext& c);
void groupContainerIdentifiers(HLTCommandContext& c);
void systemContainerPath(HLTCommandContext& c);
void systemGroupContainerPaths(HLTCommandContext& c);
void systemGroupContainerPath(HLTCommandContext& c);
void processCodeSigningInfo(HLTCommandContext& c);
void codeSigningInfo(HLTCommandContext& c);
void invalidateCodeSigningInfo(HLTCommandContext& c);
void setDataProtection(HLTCommandContext& c);
void diskUsage(HLTCommandContext& c);
void performPivrant(HLTCommandContext& c);
void retryTest(HLTCommandContext& c);
void stageSharedContent(HLTCommandContext& c);
void setNetworkExtension(HLTCommandContext& c);
void userManagedAssetsPath(HLTCommandContext& c);
void deleteUserManagedAsset(HLTCommandContext& c);
void performPerUserPivrant(HLTCommandContext& c);
void setTestLock(HLTCommandContext& c);

// The user-id rule: whether `requested` may be named for the class by a client of
// `clientUserId`, and the user the operation acts for (38 in `result` otherwise).
bool validateUserId(std::uint32_t requested, std::uint64_t containerClass, std::uint32_t clientUserId, std::uint32_t* mapped,
                    std::uint64_t* result);

}  // namespace hollet::commands
