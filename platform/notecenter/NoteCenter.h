#pragma once
// The two observer-keyed notification centres the event plug-ins listen to: the telephony
// framework's centre and the core types library's distributed centre. Observers register
// under an identity of their own for a name and, optionally, one object; a post is delivered
// on the centre's delivery queue, one notification after another, to every matching
// observation. Simulated: whatever posts (the telephony stack, another process) is the test
// calling post().
//
//   auto& center = platform::notecenter::NoteCenter::telephony();
//   center.addObserver(this, "SIMStatusChanged", std::nullopt, [](const Note& note) { ... });
//   center.removeEveryObserver(this);
//
// Once removeEveryObserver() returns, none of that observer's handlers starts again, and one
// running on another thread has finished. Thread-safe.
//
// Other processes of the device root (a test, a tool) reach a centre that hears them with
// postToDevice(): the note travels on a scripted record feed (platform/simfeed), so one posted
// while the hearing process is busy is not lost.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/simfeed/Feed.h"

namespace platform::notecenter {

struct Note {
    std::string name;
    std::optional<common::Value> object;
    std::optional<common::Dictionary> userInfo;
};

class NoteCenter {
public:
    using Handler = common::RepeatingCallback<void(const Note&)>;
    struct Entry;

    // `label` names the delivery queue; `deviceName` is what other processes call the centre
    // ("telephony", "distributed"; empty: none can reach it).
    explicit NoteCenter(std::string label, std::string deviceName = {});
    ~NoteCenter();
    NoteCenter(const NoteCenter&) = delete;
    NoteCenter& operator=(const NoteCenter&) = delete;

    static NoteCenter& telephony();
    static NoteCenter& distributed();

    // From now on notes that other processes post to this centre's device name are posted
    // here too, in their order. Later calls change nothing.
    common::Result<void> hearOtherProcesses();

    // No object: notes with any object (or none) match.
    void addObserver(const void* observer, std::string name, std::optional<common::Value> object, Handler handler);
    void removeEveryObserver(const void* observer);
    // Queues the delivery and returns.
    void post(Note note);
    // Waits until every note posted so far has been delivered.
    void flush() const;
    std::size_t observationCount() const;

private:
    Queue delivery_;
    std::string deviceName_;
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    Queue reading_;  // where notes of other processes are read, in order
    std::mutex hearingMutex_;
    simfeed::FeedWatcher otherProcesses_;
    std::filesystem::path hearingRoot_;  // the device root otherProcesses_ reads
};

// Posts `note` to the centre named `center` in every process of this device root that hears
// other processes.
common::Result<void> postToDevice(std::string_view center, const Note& note);

}  // namespace platform::notecenter
