/*
 * Formats each line once, sends it to the process's log sinks and then, if the handle has a file,
 * writes it there as a full record. The handle's level is only stored and reported; writing does
 * not compare against it. The level is atomic and the file pointer is guarded by a mutex, so both
 * can change while other threads write.
 */
#include "platform/servicelog/ServiceLog.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "common/core/Time.h"
#include "common/fs/DeviceRoot.h"
#include "common/log/Format.h"
#include "common/log/Logging.h"
#include "common/log/Record.h"
#include "common/log/RotatingFileSink.h"
#include "common/log/Syslog.h"

namespace platform::servicelog {

struct MOLogService {
    explicit MOLogService(std::string id, int initialLevel) : identifier(std::move(id)), level(initialLevel) {}

    const std::string identifier;
    std::atomic<int> level;
    std::mutex mutex;
    std::shared_ptr<common::log::RotatingFileSink> file;

    // Hands out a shared copy, so a writer's sink stays alive even if disk logging is set up anew
    // meanwhile, and the lock is not held during the write.
    std::shared_ptr<common::log::RotatingFileSink> currentFile() {
        std::lock_guard lock(mutex);
        return file;
    }
};

namespace {

bool validLevel(int level) { return level >= 0 && level <= 7; }

}  // namespace

MOLogHandle MOLogOpen(std::string_view identifier, int level) {
    if (identifier.empty() || !validLevel(level)) return nullptr;
    return std::make_shared<MOLogService>(std::string(identifier), level);
}

// Without a handle the answer is 0, the lowest valid level.
int MOLogCurrentLevel(const MOLogHandle& handle) { return handle ? handle->level.load() : 0; }

void MOLogSetLevel(const MOLogHandle& handle, int level) {
    // A level outside 0 to 7 is ignored and the old one stays.
    if (handle && validLevel(level)) handle->level = level;
}

void MOLogEnableDiskLogging(const MOLogHandle& handle, std::string_view devicePath, std::uint32_t rotatedFiles,
                            std::uint64_t maxBytes) {
    if (!handle || devicePath.empty()) return;
    // Built before the lock is taken, so writers wait only for the pointer swap. A later call
    // replaces the earlier file.
    auto file = std::make_shared<common::log::RotatingFileSink>(common::fs::hostPath(devicePath), rotatedFiles,
                                                                maxBytes, 0640);
    std::lock_guard lock(handle->mutex);
    handle->file = std::move(file);
}

namespace detail {

void write(const MOLogHandle& handle, int level, std::string_view function, const char* format,
           std::span<const common::log::Argument> arguments, int savedErrno) {
    const std::string message = common::log::formatMessage(
        format, arguments, common::log::FormatOptions{common::log::Privacy::Reveal, savedErrno});
    const std::string sender = handle ? handle->identifier : std::string();
    // The finished message goes in as an argument, so a percent sign in it is not read as a format
    // again.
    common::log::syslogAs(sender, level, "%s: %s", std::string(function), message);
    if (!handle) return;
    auto file = handle->currentFile();
    if (!file) return;
    const std::string processName = common::log::processName();
    common::log::Record record;
    record.level = common::log::levelForSyslogPriority(level);
    record.subsystem = handle->identifier;
    record.category = function;
    record.message = message;
    // In the file the sender is the process name and the identifier is the subsystem; in the line
    // above the identifier is the sender.
    record.sender = processName;
    record.pid = ::getpid();
    record.threadId = static_cast<std::uint64_t>(::syscall(SYS_gettid));
    record.unixTime = common::nowUnix();
    file->write(record);
}

}  // namespace detail

}  // namespace platform::servicelog
