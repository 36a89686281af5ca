#include "platform/ipc/KernelStandIn.h"

#include <sys/stat.h>
#include <unistd.h>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Peer.h"

namespace platform::ipc {

namespace {

std::filesystem::path recordPath() { return common::fs::platformStateDir() / "kernel-stand-in.plist"; }

}  // namespace

common::Result<void> recordKernelStandIn() {
    TRY_ASSIGN(common::UniqueFd self, openPidfd(::getpid()));
    common::Value record{common::Dictionary{}};
    record.set("Pid", common::Value::int64(::getpid()));
    record.set("UniqueProcessId", common::Value::uint64(uniqueProcessIdOf(self.borrow())));
    TRY(common::fs::makeDirectories(recordPath().parent_path(), 0755));
    TRY_ASSIGN(common::Bytes bytes, common::plist::writeXml(record));
    return common::fs::writeFileAtomically(recordPath(), bytes, 0644);
}

bool isKernelStandIn(pid_t pid, std::uint64_t uniqueProcessId) {
    if (pid <= 0 || uniqueProcessId == 0) return false;
    const std::filesystem::path path = recordPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    auto record = common::plist::readFile(path);
    if (!record) return false;
    return record->int64At("Pid") == pid && record->uint64At("UniqueProcessId") == uniqueProcessId;
}

}  // namespace platform::ipc
