#include "daemons/tiklotimekitd/YTKDBusyMarker.h"

#include <chrono>
#include <map>
#include <string>

#include "platform/clockface/Logging.h"
#include "platform/dispatch/Queue.h"
#include "platform/ipc/Transaction.h"

namespace tiklotimekitd {

namespace {

using platform::clockface::logFor;
using platform::clockface::LogDomain;

constexpr std::chrono::seconds kExtension{30};

struct Markers {
    platform::Queue queue = platform::Queue::serial("com.tamsor.tiklotimekit.daemon-transaction-queue");
    // Per name, the depth of its stack of open transactions; only touched on the queue.
    std::map<std::string, std::int64_t, std::less<>> open;
    std::int64_t count = 0;
};

Markers& markers() {
    static Markers* const instance = new Markers();
    return *instance;
}

std::string nameOf(std::string_view label, std::string_view suffix) {
    std::string name(label);
    name += suffix;
    return name;
}

}  // namespace

void YTKDBeginBusyMarker(std::string_view label, std::string_view suffix) {
    Markers& m = markers();
    std::string name = nameOf(label, suffix);
    m.queue.sync([&] {
        ++m.open[name];
        ++m.count;
        platform::ipc::beginTransaction();
    });
}

void YTKDEndBusyMarker(std::string_view label, std::string_view suffix) {
    Markers& m = markers();
    std::string name = nameOf(label, suffix);
    m.queue.sync([&] {
        // The extension first, so the process never looks idle between the two.
        ++m.count;
        platform::ipc::beginTransaction();
        m.queue.after(kExtension, [&m] {
            --m.count;
            platform::ipc::endTransaction();
        });
        auto it = m.open.find(name);
        if (it == m.open.end() || it->second == 0) {
            logFor(LogDomain::ActivityTracker)
                .error("****** imbalanced transactions for reason '%{public}s' -- please file a problem report against the clock-face component",
                       std::string(label));
            return;
        }
        if (--it->second == 0) m.open.erase(it);
        --m.count;
        platform::ipc::endTransaction();
    });
}

void YTKDAsyncWithBusyMarker(const platform::Queue& queue, std::string_view name, common::OnceCallback<void()> work) {
    YTKDBeginBusyMarker(name);
    queue.async([name = std::string(name), work = std::move(work)]() mutable {
        std::move(work)();
        YTKDEndBusyMarker(name);
    });
}

std::int64_t openTransactionCount() {
    Markers& m = markers();
    return m.queue.syncValue([&] { return m.count; });
}

}  // namespace tiklotimekitd
