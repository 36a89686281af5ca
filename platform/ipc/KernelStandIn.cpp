#include "platform/ipc/KernelStandIn.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "platform/ipc/Peer.h"

namespace platform::ipc {

namespace {

std::filesystem::path recordPath() { return common::fs::platformStateDir() / "kernel-stand-in.plist"; }

// The record's path. Building it from the device root took more than half of a port message's
// receipt, so each thread keeps it while $DEVICE_ROOT reads the same; a relative setting
// depends on the working directory and is built anew each time.
const std::string& currentRecordPath() {
    thread_local std::optional<std::string> setting;
    thread_local std::string path;
    const char* now = std::getenv("DEVICE_ROOT");
    const std::string_view current = now ? now : "";
    const bool keepable = current.empty() || current.front() == '/';
    if (!keepable || !setting || current != *setting) {
        path = recordPath().string();
        setting = keepable ? std::optional<std::string>(current) : std::nullopt;
    }
    return path;
}

// The record as last read, known by the file's identity: every port message asks, and parsing
// the list each time cost more than the message itself.
struct ReadRecord {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    off_t size = -1;
    pid_t pid = 0;
    std::uint64_t uniqueProcessId = 0;

    bool describes(const struct stat& st) const {
        return device == st.st_dev && inode == st.st_ino && size == st.st_size && modified.tv_sec == st.st_mtim.tv_sec &&
               modified.tv_nsec == st.st_mtim.tv_nsec;
    }
};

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
    const std::string& path = currentRecordPath();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) return false;
    static std::mutex mutex;
    static ReadRecord last;
    std::lock_guard lock(mutex);
    if (!last.describes(st)) {
        auto record = common::plist::readFile(path);
        if (!record) return false;
        last = ReadRecord{st.st_dev, st.st_ino, st.st_mtim, st.st_size, static_cast<pid_t>(record->int64At("Pid").value_or(0)),
                          record->uint64At("UniqueProcessId").value_or(0)};
    }
    return last.pid == pid && last.uniqueProcessId == uniqueProcessId;
}

}  // namespace platform::ipc
