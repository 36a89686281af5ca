#include "FileEventStream.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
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

    // Brings the watches in line with what exists now. A watch still needed stays in place
    // (adding an inode's watch again returns its descriptor), so nothing that happens to it
    // while this runs, nor any event already queued for it, is lost.
    void rewatch() {
        std::multimap<int, Watch> previous = std::move(watches);
        watches.clear();
        std::set<int> maybeStale;
        for (const auto& [wd, watch] : previous) maybeStale.insert(wd);
        for (std::size_t i = 0; i < paths.size(); ++i) watchPath(i, maybeStale);
        for (int wd : maybeStale)
            if (!watches.contains(wd)) ::inotify_rm_watch(fd.get(), wd);
    }

    // Watches the nearest existing folder on the way to path `i` for the next component and,
    // once the path exists, the path itself, so the path is seen coming into being.
    void watchPath(std::size_t i, std::set<int>& maybeStale) {
        std::vector<std::filesystem::path> chain{paths[i]};  // each entry's folder follows it
        for (std::filesystem::path dir = paths[i].parent_path(); !dir.empty(); dir = dir.parent_path()) {
            chain.push_back(dir);
            if (dir == dir.parent_path()) break;
        }
        auto onTheWay = [&](std::size_t at) { return Watch{i, chain[at - 1].filename().string()}; };
        std::size_t at = 1;
        std::optional<int> folder;
        while (at < chain.size() && !(folder = add(chain[at], kAncestorMask, onTheWay(at)))) ++at;
        // A component made after its folder's watch went in is an event; one made while this
        // climbed past it is found by looking again, and counts as a change (its event is lost).
        while (folder && at > 1) {
            std::optional<int> below = add(chain[at - 1], kAncestorMask, onTheWay(at - 1));
            if (!below) break;
            forget(*folder, i);
            maybeStale.insert(*folder);
            folder = below;
            --at;
            changed.insert(i);
        }
        if (at == 1) add(paths[i], kTargetMask, {i, ""});
    }

    std::optional<int> add(const std::filesystem::path& path, std::uint32_t mask, Watch watch) {
        // Added to, not replacing, the mask of an inode another path watches already.
        int wd = ::inotify_add_watch(fd.get(), path.c_str(), mask | IN_DONT_FOLLOW | IN_MASK_ADD);
        if (wd < 0) return std::nullopt;
        watches.emplace(wd, std::move(watch));
        return wd;
    }

    void forget(int wd, std::size_t pathIndex) {
        auto [first, last] = watches.equal_range(wd);
        for (auto it = first; it != last; ++it) {
            if (it->second.pathIndex == pathIndex) {
                watches.erase(it);
                return;
            }
        }
    }

    void drain() {
        alignas(inotify_event) char buffer[8192];
        bool relevant = false;
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            for (char* at = buffer; at < buffer + n;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                // Events were dropped: any path may have changed.
                if (event->mask & IN_Q_OVERFLOW) {
                    for (std::size_t i = 0; i < paths.size(); ++i) changed.insert(i);
                    relevant = true;
                }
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
    state->changed.clear();  // what appeared while the first watches went in predates the stream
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
