#include "platform/simfeed/Feed.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>

#include "common/core/Fd.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/Base64.h"
#include "common/plist/PropertyList.h"

namespace platform::simfeed {

namespace {

common::Result<std::filesystem::path> feedPath(std::string_view feed) {
    if (feed.empty() || feed.find('/') != std::string_view::npos || feed.front() == '.')
        return tl::unexpected(common::Error::posix(EINVAL, "feed name"));
    return common::fs::sharedPlatformStateDir() / "simfeed" / (std::string(feed) + ".feed");
}

// Feeds are shared by the processes of every user of the device root (the scripting test and
// the service's clients), so they are open to all of them, whatever the umask. The folder and
// the file appear only once they have their modes: another user's process that meets them a
// moment earlier would fail to write.
common::Result<common::UniqueFd> openFeed(std::string_view feed, int flags) {
    TRY_ASSIGN(auto path, feedPath(feed));
    TRY(common::fs::makeDirectories(path.parent_path().parent_path()));
    TRY(common::fs::makeWhenReady(path.parent_path(), true, 0777));
    TRY(common::fs::makeWhenReady(path, false, 0666));
    int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0) return tl::unexpected(common::Error::posix(errno, "opening " + path.string()));
    return common::UniqueFd(fd);
}

std::optional<common::Value> decodeLine(std::string_view line) {
    auto bytes = common::plist::base64Decode(line);
    if (!bytes) return std::nullopt;
    auto value = common::plist::readBinary(*bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

// Reads whole lines from `offset` on; a partial last line waits in `pending` for its end.
std::vector<common::Value> readFrom(int fd, off_t& offset, std::string& pending) {
    std::vector<common::Value> out;
    char buffer[8192];
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n <= 0) break;
        offset += n;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1)
        if (auto value = decodeLine(std::string_view(pending).substr(start, end - start))) out.push_back(std::move(*value));
    pending.erase(0, start);
    return out;
}

}  // namespace

common::Result<void> append(std::string_view feed, const common::Value& record) {
    TRY_ASSIGN(auto bytes, common::plist::writeBinary(record));
    std::string line = common::plist::base64Encode(bytes) + "\n";
    TRY_ASSIGN(auto fd, openFeed(feed, O_WRONLY | O_APPEND));
    ssize_t written = ::write(fd.get(), line.data(), line.size());
    if (written != static_cast<ssize_t>(line.size())) return tl::unexpected(common::Error::posix(errno, "appending to feed"));
    return {};
}

common::Result<std::vector<common::Value>> records(std::string_view feed) {
    TRY_ASSIGN(auto fd, openFeed(feed, O_RDONLY));
    off_t offset = 0;
    std::string pending;
    return readFrom(fd.get(), offset, pending);
}

struct FeedWatcher::State {
    common::UniqueFd fd;
    RecordHandler handler;
    Source source;
    std::recursive_mutex mutex;  // runs of the source and the first catch-up may overlap on a concurrent queue; a handler may cancel
    off_t offset = 0;
    std::string pending;

    void deliverNew() {
        std::lock_guard lock(mutex);
        if (source.isCancelled()) return;
        for (const common::Value& record : readFrom(fd.get(), offset, pending)) handler(record);
    }
};

common::Result<FeedWatcher> FeedWatcher::watch(std::string_view feed, Queue queue, RecordHandler handler) {
    TRY_ASSIGN(auto fd, openFeed(feed, O_RDONLY));
    TRY_ASSIGN(auto path, feedPath(feed));
    auto state = std::make_shared<State>();
    state->offset = ::lseek(fd.get(), 0, SEEK_END);
    state->fd = std::move(fd);
    state->handler = std::move(handler);
    state->source = Source::fileChanges(path.string(), kFileWrite | kFileExtend, queue);
    if (!state->source) return tl::unexpected(common::Error::posix(ENOENT, "watching " + path.string()));
    std::weak_ptr<State> weak = state;
    state->source.setEventHandler([weak] {
        if (auto live = weak.lock()) live->deliverNew();
    });
    state->source.activate();
    // Records appended while the source was being armed raised no event.
    queue.async([weak] {
        if (auto live = weak.lock()) live->deliverNew();
    });
    return FeedWatcher(std::move(state));
}

void FeedWatcher::cancel() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    state_->source.cancel();
}

}  // namespace platform::simfeed
