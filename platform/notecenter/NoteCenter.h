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

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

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

    explicit NoteCenter(std::string label);
    NoteCenter(const NoteCenter&) = delete;
    NoteCenter& operator=(const NoteCenter&) = delete;

    static NoteCenter& telephony();
    static NoteCenter& distributed();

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
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace platform::notecenter
