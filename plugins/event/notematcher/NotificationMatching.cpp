// notematcher: turns notifications of the telephony centre and of the distributed centre into
// launch events. A job subscribes with a notification name (and optionally an object); each
// matching post fires its event with the notification's name, object and user information.
#include <algorithm>
#include <list>
#include <memory>

#include "Occurrel/EventProvider.h"
#include "common/log/Log.h"
#include "platform/notecenter/NoteCenter.h"

namespace {

using platform::notecenter::Note;
using platform::notecenter::NoteCenter;

const common::Log kLog{"com.tamsor.xpc.notematcher", "default"};

struct Row {
    const char* stream;
    NoteCenter& (*center)();
};

constexpr Row kRows[] = {
    {"com.tamsor.CTTelephonyCenter", &NoteCenter::telephony},
    {"com.tamsor.notebroadd.matching", &NoteCenter::distributed},
};

// Also the observer identity at the centre; freed only after its removal there.
struct Subscription {
    event_provider* provider;
    std::uint64_t token;
};

// One per row, made at start and kept for the process. The list is touched only on the
// provider's queue; newest first.
struct StreamRecord {
    event_module* module;
    event_provider* provider = nullptr;
    const Row* row;
    std::list<std::unique_ptr<Subscription>> subscriptions;
};

const std::string* stringEntry(const common::Value& descriptor, std::string_view key) {
    const common::Value* value = descriptor.find(key);
    return value ? value->string() : nullptr;
}

void fire(const Subscription& subscription, const Note& note) {
    common::Dictionary event{{"Name", common::Value(note.name)}};
    if (note.object && !note.object->isNull()) event.emplace("Object", *note.object);
    if (note.userInfo) event.emplace("UserInfo", common::Value(*note.userInfo));
    common::Value payload(std::move(event));
    (void)xpc_event_provider_token_fire(subscription.provider, subscription.token, &payload);
}

void add(StreamRecord& stream, std::uint64_t token, const common::Value& descriptor) {
    auto& subscription = *stream.subscriptions.emplace_front(std::make_unique<Subscription>(stream.provider, token));
    const std::string* name = stringEntry(descriptor, "Name");
    if (!name) {
        kLog.fault("assertion failed: %{public}s subscription %llu has no notification name", stream.row->stream,
                   static_cast<unsigned long long>(token));
        return;
    }
    std::optional<common::Value> object;
    if (const std::string* text = stringEntry(descriptor, "Object")) object = common::Value(*text);
    const Subscription* observer = &subscription;
    stream.row->center().addObserver(observer, *name, std::move(object),
                                     [observer](const Note& note) { fire(*observer, note); });
}

void remove(StreamRecord& stream, std::uint64_t token) {
    auto it = std::find_if(stream.subscriptions.begin(), stream.subscriptions.end(),
                           [token](const auto& subscription) { return subscription->token == token; });
    if (it == stream.subscriptions.end()) return;
    stream.row->center().removeEveryObserver(it->get());
    stream.subscriptions.erase(it);
}

void providerCallback(std::int32_t action, std::uint64_t token, const common::Value* descriptor, void* context) {
    auto& stream = *static_cast<StreamRecord*>(context);
    if (action == XPC_EVENT_PROVIDER_ACTION_ADD) add(stream, token, descriptor ? *descriptor : common::Value());
    else if (action == XPC_EVENT_PROVIDER_ACTION_REMOVE) remove(stream, token);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void init_notification_matching(event_module* module) {
    for (const Row& row : kRows) {
        auto* stream = new StreamRecord{module, nullptr, &row, {}};
        stream->provider = xpc_event_provider_create(row.stream, providerCallback, stream);
        // The simulated telephony stack and other posters live in other processes.
        if (auto heard = row.center().hearOtherProcesses(); !heard)
            kLog.error("%{public}s hears no other process: %@", row.stream, heard.error());
    }
}
