#include "platform/messagingclient/Diagnostics.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"

namespace platform::messagingclient {

namespace {

std::mutex& recordsLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

}  // namespace

void recordDiagnostic(DiagnosticsKind kind, std::string_view category, std::string_view tag, int level, std::string_view text) {
    const common::Value record(common::Dictionary{{"kind", common::Value(kind == DiagnosticsKind::Event ? "event" : "line")},
                                                  {"category", common::Value(category)},
                                                  {"tag", common::Value(tag)},
                                                  {"level", common::Value::int64(level)},
                                                  {"text", common::Value(text)}});
    auto json = common::plist::writeJson(record);
    if (!json) return;
    const std::filesystem::path path = common::fs::hostPath(kDiagnosticsRecordsPath);
    std::lock_guard guard(recordsLock());
    auto folder = common::fs::Directory::open(path.parent_path(), common::fs::Directory::Create::Yes, 0755);
    if (!folder) return;
    auto file = folder->openFile(path.filename().string(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!file) return;
    const std::string line = *json + "\n";
    (void)!::write(file->get(), line.data(), line.size());
}

std::vector<common::Value> diagnosticRecords() {
    std::lock_guard guard(recordsLock());
    std::vector<common::Value> records;
    auto bytes = common::fs::readFile(common::fs::hostPath(kDiagnosticsRecordsPath));
    if (!bytes) return records;
    std::istringstream lines(std::string(bytes->begin(), bytes->end()));
    for (std::string line; std::getline(lines, line);)
        if (auto record = common::plist::readJson(line)) records.push_back(std::move(*record));
    return records;
}

}  // namespace platform::messagingclient
