#include "FileEventStream.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "common/core/Fd.h"
#include "platform/dispatch/Source.h"

namespace platform::fsevents {

namespace {
constexpr std::uint32_t kTargetMask = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kAncestorMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB;
}  // namespace

struct FileEventStream::State : std::enable_shared_from_this<State> {
    // What one watch descriptor stands for: the path it watches, and for an ancestor, the name
    // of its child on the way to the watched path (only events on that name matter).
    struct Watch {
        std::size_t pathIndex;
        std::string childOnTheWay;  // empty: the watched path itself
    };

    std::vector<std::filesystem::path> paths;
    Duration latency;
    Queue queue;
    Handler handler;
    common::UniqueFd fd;
    Source reader;
    std::multimap<int, Watch> watches;
    std::set<std::size_t> changed;
    bool stopped = false;

    void rewatch() {
        std::set<int> descriptors;
        for (const auto& [wd, watch] : watches) descriptors.insert(wd);
        for (int wd : descriptors) ::inotify_rm_watch(fd.get(), wd);
        watches.clear();
        for (std::size_t i = 0; i < paths.size(); ++i) {
            std::error_code error;
            if (std::filesystem::exists(std::filesystem::symlink_status(paths[i], error))) add(paths[i], kTargetMask, {i, ""});
            // Every ancestor up to the nearest one that exists, so the path is seen coming into being.
            std::filesystem::path child = paths[i];
            for (std::filesystem::path dir = child.parent_path(); !dir.empty(); child = dir, dir = dir.parent_path()) {
                if (add(dir, kAncestorMask, {i, child.filename().string()})) break;
                if (dir == dir.parent_path()) break;
            }
        }
    }

    bool add(const std::filesystem::path& path, std::uint32_t mask, Watch watch) {
        int wd = ::inotify_add_watch(fd.get(), path.c_str(), mask | IN_DONT_FOLLOW);
        if (wd < 0) return false;
        watches.emplace(wd, std::move(watch));
        return true;
    }

    void drain() {
        alignas(inotify_event) char buffer[8192];
        bool relevant = false;
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                std::string name = event->len ? std::string(event->name) : std::string();
                auto [first, last] = watches.equal_range(event->wd);
                for (auto it = first; it != last; ++it) {
                    if (!it->second.childOnTheWay.empty() && !name.empty() && name != it->second.childOnTheWay) continue;
                    changed.insert(it->second.pathIndex);
                    relevant = true;
                }
                at += sizeof(inotify_event) + event->len;
            }
        }
        if (!relevant) return;
        rewatch();
        if (!pendingReport) {
            pendingReport = true;
            queue.after(latency, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->report();
            });
        }
    }

    void report() {
        pendingReport = false;
        if (stopped || changed.empty()) return;
        std::vector<std::filesystem::path> batch;
        for (std::size_t i : changed) batch.push_back(paths[i]);
        changed.clear();
        handler(std::move(batch));
    }

    bool pendingReport = false;
};

common::Result<std::unique_ptr<FileEventStream>> FileEventStream::create(std::vector<std::filesystem::path> hostPaths, Duration latency,
                                                                         Queue queue, Handler handler) {
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return common::fail(common::Error::posix(errno, "inotify_init1"));
    auto state = std::make_shared<State>();
    state->paths = std::move(hostPaths);
    state->latency = latency;
    state->queue = queue;
    state->handler = std::move(handler);
    state->fd = common::UniqueFd(fd);
    state->rewatch();
    state->reader = Source::read(state->fd.borrow(), queue);
    state->reader.setEventHandler([weak = std::weak_ptr<State>(state)] {
        if (auto self = weak.lock(); self && !self->stopped) self->drain();
    });
    // The descriptor stays open until the source is done with it.
    state->reader.setCancelHandler([keep = state] {});
    state->reader.activate();
    return std::unique_ptr<FileEventStream>(new FileEventStream(std::move(state)));
}

FileEventStream::~FileEventStream() {
    state_->stopped = true;
    state_->reader.cancel();
}

}  // namespace platform::fsevents
