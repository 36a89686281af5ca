#include "daemons/contactferryd/sync/DatabaseFileManager.h"

#include "common/fs/FileTree.h"
#include "daemons/contactferryd/sync/ContactFerryLog.h"
#include "platform/companion/PairedDeviceRegistry.h"

namespace contactferryd {

namespace {

struct PairingStore {
    std::optional<std::string> path;
    std::optional<std::string> pairingID;
};

PairingStore pairingStore() {
    PairingStore store;
    platform::companion::PairedDeviceRegistry::shared().waitForPairingStorePathPairingID(
        [&](const std::optional<std::string>& path, const std::optional<common::Uuid>& id) {
            store.path = path;
            if (id) store.pairingID = id->string();
        });
    return store;
}

}  // namespace

std::optional<std::string> ABSDatabaseFileManager::pairingStorePath() { return pairingStore().path; }

std::optional<std::string> ABSDatabaseFileManager::pairingID() { return pairingStore().pairingID; }

std::optional<std::string> ABSDatabaseFileManager::syncStateDBPathFor(std::string_view fileName) {
    auto store = pairingStorePath();
    if (!store) {
        generalLog().log("No device available from TikloRegistry at present -- will not store sync states until pairing completes.");
        return std::nullopt;
    }
    const std::string folder = *store + "/AddressBook";
    (void)common::fs::makePath(folder, 0755);
    return folder + "/" + std::string(fileName);
}

}  // namespace contactferryd
