#include "platform/telemetry/TraceBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"

namespace platform::telemetry::detail {

namespace {

const common::Log kTraceLog{"com.tamsor.platform.telemetry", "trace"};

// code, pid, then the four arguments, in host byte order (the file never leaves the machine).
struct Record {
    std::uint32_t code;
    std::int32_t pid;
    std::array<std::uint64_t, 4> arguments;
};
static_assert(sizeof(Record) == 40);

std::filesystem::path fileOf(pid_t pid) { return traceFolder() / std::to_string(pid); }

// The open file of this process under the current root; reopened when the root or the process
// changes (a test that builds a new root, a child after fork). Points sit on hot paths (a relayed
// message's), so the file's path is built again only when the pid or the root's setting changed.
class Writer {
public:
    void append(const Record& record) {
        std::lock_guard lock(mutex_);
        const pid_t pid = ::getpid();
        const char* root = std::getenv("DEVICE_ROOT");
        // A relative root follows the working directory: its path is built every time.
        const bool sameRoot = root && root[0] == '/' && rootSetting_ == root;
        if (fd_ < 0 || pid != pid_ || !sameRoot) {
            const std::filesystem::path path = fileOf(pid);
            if (fd_ < 0 || path != path_) reopen(path);
            pid_ = pid;
            rootSetting_ = root ? root : "";
        }
        if (fd_ < 0) return;
        if (::write(fd_, &record, sizeof record) != static_cast<ssize_t>(sizeof record)) {
            kTraceLog.error("lost a trace point: %{public}s", std::strerror(errno));
        }
    }

private:
    void reopen(const std::filesystem::path& path) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        const auto folder = path.parent_path();
        // Shared by the processes of every user of the root.
        if (auto made = common::fs::makeDirectories(folder.parent_path()); !made) {
            kTraceLog.error("lost a trace point: %{public}@", made.error());
            return;
        }
        if (auto made = common::fs::makeWhenReady(folder, true, 0777); !made) {
            kTraceLog.error("lost a trace point: %{public}@", made.error());
            return;
        }
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd_ < 0) kTraceLog.error("lost a trace point: cannot open its file: %{public}s", std::strerror(errno));
        path_ = path;
    }

    std::mutex mutex_;
    int fd_ = -1;
    std::filesystem::path path_;
    pid_t pid_ = 0;
    std::string rootSetting_;  // DEVICE_ROOT when path_ was built
};

}  // namespace

std::filesystem::path traceFolder() { return common::fs::sharedPlatformStateDir() / "telemetry" / "trace"; }

void appendTracePoint(const TracePoint& point) {
    static Writer writer;
    writer.append(Record{point.code, static_cast<std::int32_t>(point.pid), point.arguments});
}

common::Result<std::vector<TracePoint>> readTracePoints(pid_t pid) {
    auto content = common::fs::readFile(fileOf(pid));
    if (!content) {
        if (!std::filesystem::exists(fileOf(pid))) return std::vector<TracePoint>{};
        return common::Unexpected(content.error());
    }
    std::vector<TracePoint> points;
    // A record cut short by a crash inside its write is not a point.
    for (std::size_t at = 0; at + sizeof(Record) <= content->size(); at += sizeof(Record)) {
        Record record;
        std::memcpy(&record, content->data() + at, sizeof record);
        points.push_back(TracePoint{static_cast<pid_t>(record.pid), record.code, record.arguments});
    }
    return points;
}

common::Result<void> removeTracePoints() {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(traceFolder(), error)) {
        std::filesystem::remove(entry.path(), error);
        if (error) return common::Unexpected(common::Error::posix(error.value(), "removing " + entry.path().string()));
    }
    if (error && error != std::errc::no_such_file_or_directory) {
        return common::Unexpected(common::Error::posix(error.value(), "listing the trace points"));
    }
    return {};
}

}  // namespace platform::telemetry::detail
