#include "platform/containermanager/ContainerManagerClient.h"

#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::containermanager {

namespace {

std::mutex stateMutex;

std::filesystem::path statePath() { return common::fs::platformStateDir() / kStateFile; }

common::Result<common::Dictionary> readState() {
    return common::plist::readDictionaryFile(statePath(), "the container manager's state");
}

common::Result<void> writeState(common::Dictionary state) {
    TRY(common::fs::makeDirectories(common::fs::platformStateDir()));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(common::Value(std::move(state))));
    return common::fs::writeFileAtomically(statePath(), bytes);
}

}  // namespace

bool container_perform_data_migration(std::uint64_t* error) {
    std::lock_guard lock(stateMutex);
    auto state = readState();
    if (!state) return false;
    const common::Value stored(*state);
    (*state)["DataMigrationRequests"] = common::Value::int64(stored.int64At("DataMigrationRequests").value_or(0) + 1);
    const std::optional<std::uint64_t> failure = stored.uint64At("DataMigrationError");
    if (!writeState(std::move(*state))) return false;
    if (!failure) return true;
    *error = *failure;
    return false;
}

common::Result<common::Dictionary> containerManagerState() {
    std::lock_guard lock(stateMutex);
    return readState();
}

common::Result<void> setDataMigrationErrorForTesting(std::uint64_t code) {
    std::lock_guard lock(stateMutex);
    TRY_ASSIGN(common::Dictionary state, readState());
    state["DataMigrationError"] = common::Value::uint64(code);
    return writeState(std::move(state));
}

}  // namespace platform::containermanager
