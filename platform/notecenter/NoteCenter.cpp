#include "platform/notecenter/NoteCenter.h"

#include <algorithm>

#include "common/fs/DeviceRoot.h"

namespace platform::notecenter {

namespace {

std::string feedOf(std::string_view center) { return "notecenter." + std::string(center); }

common::Value noteValue(const Note& note) {
    common::Dictionary value{{"Name", note.name}};
    if (note.object) value.emplace("Object", *note.object);
    if (note.userInfo) value.emplace("UserInfo", common::Value(*note.userInfo));
    return common::Value(std::move(value));
}

Note noteFrom(const common::Value& value) {
    Note note;
    if (const std::string* name = value.stringAt("Name")) note.name = *name;
    if (const common::Value* object = value.find("Object")) note.object = *object;
    if (const common::Dictionary* userInfo = value.dictionaryAt("UserInfo")) note.userInfo = *userInfo;
    return note;
}

}  // namespace

struct NoteCenter::Entry {
    const void* observer;
    std::string name;
    std::optional<common::Value> object;
    Handler handler;
    // Held while the handler runs, so a removal from another thread waits the run out.
    std::mutex running;
    bool active = true;
};

NoteCenter::NoteCenter(std::string label, std::string deviceName)
    : delivery_(Queue::serial(label)), deviceName_(std::move(deviceName)), reading_(Queue::serial(label + ".reading")) {}

// Hearing ends first, so no note from another process is posted to a centre being destroyed.
NoteCenter::~NoteCenter() { otherProcesses_.cancel(); }

NoteCenter& NoteCenter::telephony() {
    static NoteCenter* const center = new NoteCenter("com.tamsor.platform.telephony-center", "telephony");
    return *center;
}

NoteCenter& NoteCenter::distributed() {
    static NoteCenter* const center = new NoteCenter("com.tamsor.platform.distributed-center", "distributed");
    return *center;
}

common::Result<void> NoteCenter::hearOtherProcesses() {
    if (deviceName_.empty()) return common::fail(common::PlatformError::Unsupported, "this centre has no device name");
    std::lock_guard lock(hearingMutex_);
    // A process that boots one device root after another (a test repeated) hears the root it
    // is in now, not the first one's feed.
    const std::filesystem::path root = common::fs::deviceRoot();
    if (otherProcesses_ && hearingRoot_ == root) return {};
    otherProcesses_.cancel();
    otherProcesses_ = TRY(simfeed::FeedWatcher::watch(feedOf(deviceName_), reading_,
                                                      [this](const common::Value& record) { post(noteFrom(record)); }));
    hearingRoot_ = root;
    return {};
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

common::Result<void> postToDevice(std::string_view center, const Note& note) {
    return simfeed::append(feedOf(center), noteValue(note));
}

}  // namespace platform::notecenter
