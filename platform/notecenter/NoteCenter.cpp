#include "platform/notecenter/NoteCenter.h"

#include <algorithm>

namespace platform::notecenter {

struct NoteCenter::Entry {
    const void* observer;
    std::string name;
    std::optional<common::Value> object;
    Handler handler;
    // Held while the handler runs, so a removal from another thread waits the run out.
    std::mutex running;
    bool active = true;
};

NoteCenter::NoteCenter(std::string label) : delivery_(Queue::serial(std::move(label))) {}

NoteCenter& NoteCenter::telephony() {
    static NoteCenter* const center = new NoteCenter("com.tamsor.platform.telephony-center");
    return *center;
}

NoteCenter& NoteCenter::distributed() {
    static NoteCenter* const center = new NoteCenter("com.tamsor.platform.distributed-center");
    return *center;
}

void NoteCenter::addObserver(const void* observer, std::string name, std::optional<common::Value> object,
                             Handler handler) {
    auto entry = std::make_shared<Entry>();
    entry->observer = observer;
    entry->name = std::move(name);
    entry->object = std::move(object);
    entry->handler = std::move(handler);
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
}

void NoteCenter::removeEveryObserver(const void* observer) {
    std::vector<std::shared_ptr<Entry>> removed;
    {
        std::lock_guard lock(mutex_);
        auto gone = std::stable_partition(entries_.begin(), entries_.end(),
                                          [&](const auto& entry) { return entry->observer != observer; });
        removed.assign(gone, entries_.end());
        entries_.erase(gone, entries_.end());
    }
    // On the delivery queue no other handler runs: this is a handler removing itself or a
    // neighbour, and waiting would deadlock.
    const bool delivering = delivery_.isCurrent();
    for (const auto& entry : removed) {
        if (delivering) {
            entry->active = false;
            continue;
        }
        std::lock_guard running(entry->running);
        entry->active = false;
    }
}

void NoteCenter::post(Note note) {
    delivery_.async([this, note = std::move(note)] {
        std::vector<std::shared_ptr<Entry>> matching;
        {
            std::lock_guard lock(mutex_);
            for (const auto& entry : entries_) {
                if (entry->name == note.name && (!entry->object || entry->object == note.object))
                    matching.push_back(entry);
            }
        }
        for (const auto& entry : matching) {
            std::lock_guard running(entry->running);
            if (entry->active) entry->handler(note);
        }
    });
}

void NoteCenter::flush() const { delivery_.sync([] {}); }

std::size_t NoteCenter::observationCount() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace platform::notecenter
