#pragma once
// Records that any process of a device root posts on a named channel (a test, a tool, another
// daemon standing in for a part of the system we simulate): each kept as a numbered file under
// "<platform state>/posted/<channel>" and announced through the device's notifier, so a
// listener that is busy when one is posted misses none, and hears each once, in order.

#include <memory>
#include <string>
#include <string_view>

#include "common/core/Callback.h"
#include "common/core/Result.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace platform::device {

class Notifier;

common::Result<void> postRecord(std::string_view channel, const common::Value& record, Notifier& notifier);

// Hears the records posted on a channel after listen() began, running the handler on the
// queue, one after another. Once destroyed (or stopped) the handler does not start again; a
// run on another thread has finished. A handler may stop its own listener.
class PostedRecordListener {
public:
    using Handler = common::RepeatingCallback<void(const common::Value&)>;

    // `notifier` must outlive the listener.
    static common::Result<std::unique_ptr<PostedRecordListener>> listen(std::string channel, Notifier& notifier,
                                                                         Queue queue, Handler handler);
    ~PostedRecordListener();
    PostedRecordListener(const PostedRecordListener&) = delete;
    PostedRecordListener& operator=(const PostedRecordListener&) = delete;

    void stop();

    struct State;

private:
    explicit PostedRecordListener(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace platform::device
