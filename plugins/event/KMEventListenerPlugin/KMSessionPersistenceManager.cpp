#include "KMSessionPersistenceManager.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "KMEventListenerLog.h"
#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Protection.h"

namespace kmevents {

namespace {

std::uint32_t gKeyCounter = 0;

// Write handles by device path, opened on first save and kept until a truncation.
std::map<std::string, common::UniqueFd>& writeHandles() {
    static auto* handles = new std::map<std::string, common::UniqueFd>();
    return *handles;
}

void saveData(std::string_view data, const std::string& devicePath) {
    auto& handles = writeHandles();
    auto handle = handles.find(devicePath);
    if (handle == handles.end()) {
        auto path = common::fs::hostPath(devicePath);
        std::error_code ec;
        if (!std::filesystem::exists(path, ec)) {
            auto directory = path.parent_path();
            if (!std::filesystem::exists(directory, ec)) {
                if (std::filesystem::create_directories(directory, ec))
                    (void)common::fs::setProtectionClass(directory, common::fs::ProtectionClass::None);
                else
                    gKMEventListenerLogObject.log("Couldn't create directory at %{public}@ for %{public}@", common::fs::devicePathOf(directory), devicePath);
            }
            common::UniqueFd created(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
            if (created.valid()) (void)common::fs::setProtectionClass(created.borrow(), common::fs::ProtectionClass::None);
            else gKMEventListenerLogObject.log("Couldn't create log file at %{public}@", devicePath);
        }
        common::UniqueFd opened(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
        if (!opened.valid()) {
            gKMEventListenerLogObject.log("Received exception while saving data: %{public}@",
                                          common::Error::posix(errno, "opening " + devicePath));
            return;
        }
        handle = handles.emplace(devicePath, std::move(opened)).first;
    }
    if (::write(handle->second.get(), data.data(), data.size()) != static_cast<ssize_t>(data.size()))
        gKMEventListenerLogObject.log("Received exception while saving data: %{public}@", common::Error::posix(errno, "writing " + devicePath));
}

void readLines(const std::string& devicePath, const KMSessionPersistenceManager::LineBlock& block) {
    std::ifstream in(common::fs::hostPath(devicePath), std::ios::binary);
    bool stop = false;
    for (std::string line; !stop && std::getline(in, line);) {
        if (!in.eof()) line += '\n';
        block(line, stop);
    }
}

void removeLog(const char* devicePath, const char* message) {
    writeHandles().erase(devicePath);
    std::error_code ec;
    std::filesystem::remove(common::fs::hostPath(devicePath), ec);
    if (ec) gKMEventListenerLogObject.log(message, devicePath, common::Error::posix(ec.value()));
}

}  // namespace

std::uint32_t KMSessionPersistenceManager::uniqueKey() { return ++gKeyCounter; }

void KMSessionPersistenceManager::truncateEventLogWithBundleLog(bool withBundleLog) {
    removeLog(kSessionEventLogPath, "Couldn't remove %{public}@. Error: %{public}@");
    if (!withBundleLog) return;
    removeLog(kSessionBundleLogPath, "Couldn't remove %{public}@. Error %{public}@");
    gKeyCounter = 0;
}

void KMSessionPersistenceManager::readEventEntries(const LineBlock& block) { readLines(kSessionEventLogPath, block); }
void KMSessionPersistenceManager::readBundleEntries(const LineBlock& block) { readLines(kSessionBundleLogPath, block); }

void KMSessionPersistenceManager::saveEventRecord(std::string_view data) { saveData(data, kSessionEventLogPath); }
void KMSessionPersistenceManager::saveBundleRecord(std::string_view data) { saveData(std::string(data) + "\n", kSessionBundleLogPath); }

}  // namespace kmevents
