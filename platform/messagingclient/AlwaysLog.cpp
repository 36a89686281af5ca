#include "platform/messagingclient/AlwaysLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <sstream>

#include "common/fs/DeviceRoot.h"
#include "common/fs/Directory.h"
#include "common/fs/StateFile.h"
#include "common/prefs/Preferences.h"

namespace platform::messagingclient {

namespace {

std::mutex& alwaysLogLock() {
    static auto* lock = new std::mutex;
    return *lock;
}

bool isTagName(std::string_view tag) {
    return !tag.empty() && tag != "." && tag != ".." && tag.find('/') == std::string_view::npos && tag.find('\0') == std::string_view::npos;
}

std::filesystem::path tagFile(std::string_view tag) {
    return common::fs::hostPath(std::string(kAlwaysLogFolder) + "/" + std::string(tag) + ".log");
}

}  // namespace

bool alwaysLogWillLog(std::string_view tag) {
    if (!isTagName(tag)) return false;
    auto prefs = common::prefs::Preferences::forDomain(kAlwaysLogDomain);
    if (!prefs) return true;
    const auto disabled = prefs->copyValue(kAlwaysLogDisabledTagsKey);
    if (!disabled || !disabled->array()) return true;
    return std::none_of(disabled->array()->begin(), disabled->array()->end(),
                        [&](const common::Value& name) { return name.string() && *name.string() == tag; });
}

void alwaysLog(std::string_view tag, std::string_view text) {
    if (!isTagName(tag)) return;
    const std::filesystem::path path = tagFile(tag);
    std::string line(text);
    std::replace(line.begin(), line.end(), '\n', ' ');
    line += "\n";
    std::lock_guard guard(alwaysLogLock());
    auto folder = common::fs::Directory::open(path.parent_path(), common::fs::Directory::Create::Yes, 0755);
    if (!folder) return;
    auto file = folder->openFile(path.filename().string(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (!file) return;
    (void)!::write(file->get(), line.data(), line.size());
}

std::vector<std::string> alwaysLogLines(std::string_view tag) {
    std::vector<std::string> lines;
    if (!isTagName(tag)) return lines;
    std::lock_guard guard(alwaysLogLock());
    auto bytes = common::fs::readFile(tagFile(tag));
    if (!bytes) return lines;
    std::istringstream in(std::string(bytes->begin(), bytes->end()));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace platform::messagingclient
