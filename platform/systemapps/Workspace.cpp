#include "platform/systemapps/Workspace.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"

namespace platform::systemapps {

namespace {
std::filesystem::path openedURLsFile() { return common::fs::platformStateDir() / "systemapps" / "opened-urls.txt"; }
}  // namespace

common::Result<void> openURL(std::string_view url) {
    if (url.find('\n') != std::string_view::npos)
        return common::fail(common::PlatformError::Invalid, "a URL holds no line break");
    std::error_code ec;
    std::filesystem::create_directories(openedURLsFile().parent_path(), ec);
    common::UniqueFd fd(::open(openedURLsFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!fd.valid()) return common::fail(common::Error::posix(errno, "cannot open " + openedURLsFile().string()));
    std::string line(url);
    line += '\n';
    if (::write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return common::fail(common::Error::posix(errno, "cannot record the URL"));
    return {};
}

std::vector<std::string> openedURLs() {
    std::vector<std::string> urls;
    std::ifstream in(openedURLsFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) urls.push_back(line);
    return urls;
}

}  // namespace platform::systemapps
