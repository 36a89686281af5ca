/*
 * The numbered files carry the records and a notice only wakes the listener, which looks in the
 * folder for what is new. One run can thus deliver several posts, and a notice with nothing new
 * behind it does no harm. Each listener keeps its own position in the sequence, and its state is
 * guarded by one lock that is held while the handler runs.
 */
#include "platform/device/PostedRecords.h"

#include <charconv>
#include <filesystem>
#include <mutex>

#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/log/Log.h"
#include "common/plist/PropertyList.h"
#include "platform/device/Notifier.h"

namespace platform::device {

namespace {

const common::Log kLog{"com.tamsor.platform.device", "posted"};

std::filesystem::path channelDir(std::string_view channel) {
    return common::fs::platformStateDir() / "posted" / std::string(channel);
}
std::string noticeName(std::string_view channel) { return "com.tamsor.platform.posted." + std::string(channel); }
std::filesystem::path recordFile(const std::filesystem::path& dir, std::uint64_t sequence) {
    return dir / (std::to_string(sequence) + ".plist");
}

// Record files are named by their sequence number, from 1.
std::uint64_t lastSequence(const std::filesystem::path& dir) {
    // A missing or empty folder leaves this at 0, so the first record becomes number 1.
    std::uint64_t last = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // Reset for each entry: a name that does not start with a digit parses to nothing and
        // counts as 0.
        std::uint64_t sequence = 0;
        const std::string stem = entry.path().stem().string();
        std::from_chars(stem.data(), stem.data() + stem.size(), sequence);
        last = std::max(last, sequence);
    }
    return last;
}

}  // namespace

common::Result<void> postRecord(std::string_view channel, const common::Value& record, Notifier& notifier) {
    const std::filesystem::path dir = channelDir(channel);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    TRY_ASSIGN(auto bytes, common::plist::write(record, common::plist::Format::Binary));
    // The file must be in place before the notice goes out, since a woken listener looks for it at
    // once. With "4.plist" the highest, this writes "5.plist".
    TRY(common::fs::writeFileAtomically(recordFile(dir, lastSequence(dir) + 1), bytes, 0644));
    notifier.post(noticeName(channel));
    return {};
}

// Shared with the notice handler, which may still be queued when the listener stops.
struct PostedRecordListener::State {
    std::filesystem::path dir;
    // Held while the handler runs, so stopping waits a run out; recursive so a handler may stop.
    std::recursive_mutex mutex;
    bool stopped = false;
    // The number of the last record dealt with. It starts at the highest one present when
    // listening begins, so older records are not delivered.
    std::uint64_t heard = 0;
    Handler handler;
    std::unique_ptr<NotifierObservation> observation;

    // On the handler's queue: every record past the last one heard.
    void hearNew() {
        std::lock_guard lock(mutex);
        // With heard 3 and last 5 this reads "4.plist" and "5.plist" and ends at 5. A record
        // posted meanwhile is left to its own notice. `stopped` is tested before each record, so a
        // handler that stops the listener gets no further one. An unreadable record is logged and
        // passed over, not tried again.
        for (const std::uint64_t last = lastSequence(dir); !stopped && heard < last; ++heard) {
            auto record = common::plist::readFile(recordFile(dir, heard + 1));
            if (record) handler(*record);
            else kLog.error("cannot read %{public}s: %@", recordFile(dir, heard + 1).string(), record.error());
        }
    }
};

common::Result<std::unique_ptr<PostedRecordListener>> PostedRecordListener::listen(std::string channel, Notifier& notifier,
                                                                                   Queue queue, Handler handler) {
    auto state = std::make_shared<State>();
    state->dir = channelDir(channel);
    state->handler = std::move(handler);
    state->heard = lastSequence(state->dir);
    // Weak, because the state owns the observation and the observation holds this handler: a
    // strong pointer would make a cycle that keeps the state alive until stop().
    state->observation = TRY(notifier.observe(noticeName(channel), queue, [weak = std::weak_ptr<State>(state)] {
        if (auto state = weak.lock()) state->hearNew();
    }));
    // Posted between reading the last sequence and observing: picked up now.
    queue.async([state] { state->hearNew(); });
    return std::unique_ptr<PostedRecordListener>(new PostedRecordListener(std::move(state)));
}

PostedRecordListener::~PostedRecordListener() { stop(); }

void PostedRecordListener::stop() {
    std::unique_ptr<NotifierObservation> observation;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopped = true;
        // Moved out under the lock but destroyed after it is released: ending an observation may
        // wait for a run on another thread, and that run may be waiting for this lock in
        // hearNew(). A second stop() finds null and does nothing.
        observation = std::move(state_->observation);
    }
    observation.reset();
}

}  // namespace platform::device
