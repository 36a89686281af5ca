#include "platform/systemapps/Workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"

namespace platform::systemapps {

namespace {
// Processes of every user open URLs (the wearer's daemons and root's): the list is theirs alike.
std::filesystem::path openedURLsFile() { return common::fs::sharedPlatformStateDir() / "systemapps" / "opened-urls.txt"; }
constexpr std::string_view kUnlockDeviceMark = "\tunlock-device";
}  // namespace

common::Result<void> openURL(std::string_view url, OpenOptions options) {
    if (url.find_first_of("\n\t") != std::string_view::npos)
        return common::fail(common::PlatformError::Invalid, "a URL holds no line break or tab");
    TRY(common::fs::makeWhenReady(openedURLsFile().parent_path(), true, 0777));
    TRY(common::fs::makeWhenReady(openedURLsFile(), false, 0666));
    common::UniqueFd fd(::open(openedURLsFile().c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "cannot open " + openedURLsFile().string()));
    std::string line(url);
    if (options.unlockDevice) line += kUnlockDeviceMark;
    line += '\n';
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return common::fail(common::Error::posix(errno, "cannot record the URL"));
    return {};
}

std::vector<OpenedURL> openedURLRequests() {
    std::vector<OpenedURL> requests;
    std::ifstream in(openedURLsFile());
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const bool unlock = line.ends_with(kUnlockDeviceMark);
        if (unlock) line.resize(line.size() - kUnlockDeviceMark.size());
        requests.push_back({std::move(line), unlock});
    }
    return requests;
}

std::vector<std::string> openedURLs() {
    std::vector<std::string> urls;
    for (OpenedURL& request : openedURLRequests()) urls.push_back(std::move(request.url));
    return urls;
}

}  // namespace platform::systemapps
