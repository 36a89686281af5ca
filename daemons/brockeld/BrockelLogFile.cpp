#include "daemons/brockeld/BrockelLogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <filesystem>

#include "common/fs/DeviceRoot.h"
#include "common/log/Sink.h"
#include "daemons/brockeld/BrockelLog.h"

namespace brockeld {

namespace {

// The descriptor's own path, as the kernel resolved it.
std::string pathOf(int fd) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), error);
    return error ? std::string() : path.string();
}

class DiskSink final : public common::log::Sink {
public:
    void write(const common::log::Record& record) override {
        if (!gLogToDisk.load() || record.subsystem != kLog.subsystem()) return;
        const double whole = std::floor(record.unixTime);
        const std::time_t seconds = static_cast<std::time_t>(whole);
        std::tm local{};
        ::localtime_r(&seconds, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%D %H:%M:%S", &local);
        char prefix[96];
        std::snprintf(prefix, sizeof prefix, "%s.%06d pid=%d ", stamp,
                      static_cast<int>((record.unixTime - whole) * 1e6), static_cast<int>(record.pid));
        file_.write_line(std::string(prefix) + record.message + "\n");
    }

private:
    BrockelLogFile file_;
};

}  // namespace

BrockelLogFile::BrockelLogFile(std::string_view device_path)
    : path_(common::fs::hostPath(device_path).string()), queue_(platform::Queue::serial("com.tamsor.mobile.brockeld.log-file")) {}

bool BrockelLogFile::open() {
    if (fd_.valid()) return true;
    common::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid()) return false;
    struct stat status {};
    // The file must be the regular file at this very path.
    if (pathOf(fd.get()) != path_ || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    size_ = static_cast<std::size_t>(status.st_size);
    fd_ = std::move(fd);
    return true;
}

void BrockelLogFile::rotate() {
    const std::string older = path_ + ".1";
    ::unlink(older.c_str());
    ::rename(path_.c_str(), older.c_str());
    fd_.reset();
    size_ = 0;
}

void BrockelLogFile::write_line(std::string_view line) {
    queue_.sync([&] {
        if (!open()) return;
        const ssize_t written = ::write(fd_.get(), line.data(), line.size());
        if (written > 0) size_ += static_cast<std::size_t>(written);
        if (size_ >= kBrockelLogRotationSize) rotate();
    });
}

void brockel_log_to_disk_start() {
    static const bool started = [] {
        std::error_code error;
        std::filesystem::create_directories(common::fs::hostPath(kBrockelLogPath).parent_path(), error);
        common::log::addSink(std::make_shared<DiskSink>());
        return true;
    }();
    (void)started;
}

}  // namespace brockeld
