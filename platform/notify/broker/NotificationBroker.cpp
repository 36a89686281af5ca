/*
 * Routes named posts from clients and in-process callers to registrations and observers. A
 * connection enters through accept(), which files a Client for it; its messages pass through
 * handle() to handleRequest(), and a permitted post ends in deliver(), which picks the
 * registrations and leaves sending or holding to send(). Registrations hold bare pointers into
 * clients_, so a client's registrations must be erased before the client is. The maps have no lock
 * and rely on running on the broker's queue.
 */
#include "platform/notify/broker/NotificationBroker.h"

#include <filesystem>

#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/Users.h"
#include "common/plist/PropertyList.h"
#include "common/log/Log.h"
#include "platform/notify/NotifyProtocol.h"

namespace platform::notify {

namespace {
const common::Log kLog{"com.tamsor.platform.notifyd", "broker"};
namespace p = protocol;
}  // namespace

NotificationBroker::NotificationBroker(Queue queue) : queue_(std::move(queue)) {}

NotificationBroker::~NotificationBroker() {
    for (const auto& listener : listeners_) listener.cancel();
    for (auto& [key, client] : clients_) client.connection.cancel();
}

void NotificationBroker::serve(ipc::Listener listener) {
    checker_.assertCurrent();
    // The weak reference lets a connection that arrives after the broker is gone find null instead
    // of a dangling pointer.
    listener.setConnectionHandler(queue_, [weak = weak_.get()](ipc::Connection connection) {
        if (auto* self = weak.get()) self->accept(std::move(connection));
    });
    listener.activate();
    listeners_.push_back(std::move(listener));
}

void NotificationBroker::accept(ipc::Connection connection) {
    checker_.assertCurrent();
    // The core's address only identifies the connection: it is compared as a map key and never
    // read through.
    ClientKey key = connection.core().get();
    Client& client = clients_[key];
    client.connection = connection;
    connection.setTargetQueue(queue_);
    // Captures the key rather than the Client, so an event that arrives after dropClient() finds
    // no entry and is ignored.
    connection.setEventHandler([weak = weak_.get(), key](common::Result<ipc::Message> event) {
        auto* self = weak.get();
        if (!self) return;
        // An interruption leaves the client and its registrations in place; any other error ends
        // the client.
        if (event) self->handle(key, std::move(*event));
        else if (!event.error().is(common::PlatformError::Interrupted)) self->dropClient(key);
    });
    connection.activate();
}

void NotificationBroker::dropClient(ClientKey key) {
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    // Registrations are keyed by name, so finding one client's means walking the whole map. This
    // has to come before the erase of the client, whose address they hold.
    for (auto reg = registrations_.begin(); reg != registrations_.end();) {
        if (reg->second.client == &it->second) reg = registrations_.erase(reg);
        else ++reg;
    }
    clients_.erase(it);
}

void NotificationBroker::handle(ClientKey key, ipc::Message message) {
    checker_.assertCurrent();
    auto it = clients_.find(key);
    if (it == clients_.end()) return;
    Client& client = it->second;
    // The pid is learned from the first message, not on connecting. Until then it is 0, and
    // setSuspended() does not find the client under its real pid.
    if (client.pid == 0) client.pid = message.peer().pid();
    const std::string* request = message.body().stringAt(p::kRequestKey);
    // Without a request key there is no reply at all, unlike a malformed request, which is
    // answered with an error.
    if (!request) {
        kLog.error("message without a request from pid %d", message.peer().pid());
        return;
    }
    // handleRequest() only adds to this dictionary, so a successful post, registration or cancel
    // is answered with an empty one.
    common::Value reply{common::Dictionary{}};
    handleRequest(client, *request, message, reply);
    if (auto out = message.createReply()) {
        out->body() = std::move(reply);
        std::move(*out).send();
    }
}

// A branch is taken only when the fields it needs are present, so a known request that lacks one
// falls to the last branch and is refused with kInvalid.
void NotificationBroker::handleRequest(Client& client, std::string_view request, const ipc::Message& message,
                                       common::Value& reply) {
    const common::Value& body = message.body();
    const std::string* name = body.stringAt(p::kNameKey);
    const auto token = body.uint64At(p::kTokenKey);
    auto refuse = [&](int error) { reply.set(std::string(p::kErrorKey), error); };
    if (request == p::kPost && name) {
        if (!mayPost(message.peer(), *name)) {
            kLog.error("refused a post of %{public}s from pid %d (uid %d), not a listed poster", *name, message.peer().pid(),
                       static_cast<int>(message.peer().uid()));
            refuse(common::device_errno::kPermission);
            return;
        }
        deliver(*name, &client);
    } else if (request == p::kSetState && name && body.uint64At(p::kStateKey)) {
        names_[*name].state = *body.uint64At(p::kStateKey);
    } else if (request == p::kGetState && name) {
        // Looks up with find() so that asking about an unknown name answers zeros without adding a
        // record for it.
        auto found = names_.find(*name);
        NameRecord record = found == names_.end() ? NameRecord{} : found->second;
        reply.set(std::string(p::kStateKey), common::Value::uint64(record.state));
        reply.set(std::string(p::kGenerationKey), common::Value::uint64(record.generation));
    } else if (request == p::kRegister && name && token) {
        // A token stands for one name at a time: registering token 5 for "a" and then for "b"
        // leaves only "b". Any delivery held for the old registration is dropped too.
        cancelRegistration(client, *token);
        client.names[*token] = *name;
        registrations_.emplace(*name, Registration{&client, *token, body.boolAt(p::kSkipOwnPostsKey).value_or(false)});
    } else if (request == p::kCancel && token) {
        cancelRegistration(client, *token);
    } else if ((request == p::kSuspend || request == p::kResume) && body.int64At(p::kPidKey)) {
        auto done = setSuspended(message.peer(), static_cast<pid_t>(*body.int64At(p::kPidKey)), request == p::kSuspend);
        if (!done) refuse(static_cast<int>(done.error().code()));
    } else {
        kLog.error("malformed %{public}s request from pid %d", std::string(request), message.peer().pid());
        refuse(common::device_errno::kInvalid);
    }
}

bool NotificationBroker::mayPost(const ipc::Peer& poster, const std::string& name) {
    if (!restrictions_) {
        // Filled before reading, so the folder is read once in the broker's life and later changes
        // to its files have no effect.
        restrictions_.emplace();
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(common::fs::hostPath(kPostRestrictionsFolder), ec)) {
            auto fragment = common::plist::readFile(entry.path());
            if (!fragment || !fragment->isDictionary()) {
                kLog.error("unreadable post restrictions %{public}s", entry.path().filename().string());
                continue;
            }
            for (const auto& [restricted, posters] : *fragment->dictionary()) {
                // Fragments that list the same name add up. The entry is made even if neither list
                // yields a poster, and then no client may post that name.
                PostRestriction& restriction = (*restrictions_)[restricted];
                if (const common::Array* users = posters.arrayAt("Users"))
                    for (const common::Value& user : *users)
                        if (const std::string* userName = user.string())
                            if (auto known = common::fs::userNamed(*userName)) restriction.users.insert(known->uid);
                if (const common::Array* entitlements = posters.arrayAt("Entitlements"))
                    for (const common::Value& entitlement : *entitlements)
                        if (const std::string* text = entitlement.string()) restriction.entitlements.push_back(*text);
            }
        }
    }
    auto found = restrictions_->find(name);
    if (found == restrictions_->end()) return true;
    if (found->second.users.contains(poster.uid())) return true;
    for (const std::string& entitlement : found->second.entitlements)
        if (poster.hasEntitlement(entitlement)) return true;
    return false;
}

void NotificationBroker::cancelRegistration(Client& client, std::uint64_t token) {
    auto named = client.names.find(token);
    if (named == client.names.end()) return;
    // The token's name narrows the search to one range. Other clients may use the same token
    // number, so both client and token must match.
    auto [begin, end] = registrations_.equal_range(named->second);
    for (auto reg = begin; reg != end; ++reg) {
        if (reg->second.client == &client && reg->second.token == token) {
            registrations_.erase(reg);
            break;
        }
    }
    // A held token has to go as well, or a later resume would send an event for a registration
    // that no longer exists.
    client.held.erase(token);
    client.names.erase(named);
}

void NotificationBroker::post(const std::string& name) {
    checker_.assertCurrent();
    deliver(name, nullptr);
}

void NotificationBroker::deliver(const std::string& name, const Client* poster) {
    // Counts the post even when nobody is registered, so a client can tell from the generation
    // that posts took place.
    ++names_[name].generation;
    auto [begin, end] = registrations_.equal_range(name);
    for (auto reg = begin; reg != end; ++reg) {
        // An in-process post has a null poster, which equals no client, so it also reaches
        // registrations that skip their own posts.
        if (reg->second.skipOwnPosts && reg->second.client == poster) continue;
        send(*reg->second.client, reg->second.token);
    }
    // Observers may observe or unobserve from inside: run over a snapshot of the ids.
    std::vector<ObserverId> matching;
    for (const auto& [id, observer] : observers_)
        if (observer.first == name) matching.push_back(id);
    for (ObserverId id : matching) {
        // An observer run earlier in this loop may have removed this one, so each id is looked up
        // again.
        auto it = observers_.find(id);
        if (it != observers_.end()) it->second.second();
    }
}

void NotificationBroker::send(Client& client, std::uint64_t token) {
    if (client.suspensions > 0) {
        // A set keeps repeats out: three posts for token 7 during a suspension are sent as one
        // event on resume.
        client.held.insert(token);
        return;
    }
    common::Value event{common::Dictionary{}};
    event.set(std::string(p::kEventKey), std::string(p::kNotify));
    event.set(std::string(p::kTokenKey), common::Value::uint64(token));
    client.connection.send(std::move(event));
}

common::Result<void> NotificationBroker::setSuspended(const ipc::Peer& asker, pid_t pid, bool suspended) {
    if (asker.uid() != 0 && asker.pid() != pid) {
        kLog.notice("refused to change delivery to pid %d for pid %d", pid, asker.pid());
        return common::fail(std::string(common::kPosixErrorDomain), common::device_errno::kPermission, "not permitted");
    }
    bool found = false;
    // One process may have several connections, so the loop goes on after a match and changes each
    // of them.
    for (auto& [key, client] : clients_) {
        if (client.pid != pid) continue;
        found = true;
        if (suspended) {
            ++client.suspensions;
            continue;
        }
        // Suspensions nest: after two suspends the first resume goes from 2 to 1 and sends
        // nothing, and the second reaches 0 and releases what was held. A resume without a suspend
        // changes nothing but still counts as found.
        if (client.suspensions == 0 || --client.suspensions > 0) continue;
        // The count is 0 by now, so send() passes these tokens on instead of holding them again.
        auto held = std::move(client.held);
        client.held.clear();
        for (std::uint64_t token : held) send(client, token);
    }
    if (!found) return common::fail(std::string(common::kPosixErrorDomain), common::device_errno::kNoEntry, "no such client");
    return {};
}

NotificationBroker::ObserverId NotificationBroker::observe(std::string name, common::RepeatingCallback<void()> observer) {
    checker_.assertCurrent();
    // Ids are not reused, so an old id in the snapshot of deliver() cannot hit an observer added
    // later.
    ObserverId id = nextObserver_++;
    observers_.emplace(id, std::make_pair(std::move(name), std::move(observer)));
    return id;
}

void NotificationBroker::unobserve(ObserverId id) {
    checker_.assertCurrent();
    observers_.erase(id);
}

std::uint64_t NotificationBroker::state(const std::string& name) const {
    checker_.assertCurrent();
    auto it = names_.find(name);
    return it == names_.end() ? 0 : it->second.state;
}

}  // namespace platform::notify
