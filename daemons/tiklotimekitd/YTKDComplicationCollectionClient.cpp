/*
 * Carries calls between one IPC connection and one complication store. Incoming selectors run on
 * the client's serial queue; a registration checks a store out from the coordinator, and updates
 * and removals wait in the pending actions until the answer comes. Store notifications hop to the
 * same queue and leave as calls on the remote proxy. A client is built by initWithConnection,
 * given its invalidation handler and then resumed. Invalidation undoes this: the connection goes
 * first, then the store is given back, and the owner's handler runs last.
 */
#include "daemons/tiklotimekitd/YTKDComplicationCollectionClient.h"

#include <cstdio>

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "daemons/tiklotimekitd/YTKDComplicationStoreCoordinator.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/ServiceInterfaces.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using clockface::ComplicationTemplate;

// Shared by the pending store actions and by the work that onQueue schedules.
constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.complicationcollectionclient.busy";
constexpr std::string_view kRegisterMarker = "com.tamsor.ytkd.complicaitoncollectionclient.register";

const common::Log& clientLog() { return clockface::logFor(clockface::LogDomain::Complications); }

// Labels a queue with its client's address, so that live clients have different labels. The prefix
// takes 45 of the 112 bytes, leaving 67 for the pointer and the terminator, and snprintf would cut
// a longer text short instead of overrunning the buffer.
std::string addressLabel(const void* object) {
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, "com.tamsor.ytkd.complicationcollectionclient.%p", object);
    return buffer;
}

}  // namespace

// Built in two steps because exportInterface takes a weak reference to the client, and that is
// empty until a shared_ptr owns the object. Calling it from the constructor would leave handlers
// that can never reach the client.
std::shared_ptr<YTKDComplicationCollectionClient> YTKDComplicationCollectionClient::initWithConnection(platform::ipc::Connection connection) {
    std::shared_ptr<YTKDComplicationCollectionClient> client(new YTKDComplicationCollectionClient(std::move(connection)));
    client->exportInterface();
    return client;
}

YTKDComplicationCollectionClient::YTKDComplicationCollectionClient(platform::ipc::Connection connection)
    : queue_(platform::Queue::serial(addressLabel(this))), checker_(queue_), actionsEnqueuedWhileWaitingForStore_(std::string(kBusyMarker)) {
    // Set before the connection is wrapped, so incoming calls arrive on queue_, where the server
    // methods assert that they are running.
    connection.setTargetQueue(queue_);
    connection_.emplace(std::move(connection));
}

void YTKDComplicationCollectionClient::exportInterface() {
    using platform::ipc::ProxyCall;
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::complicationStoreServerInterface());
    // The handlers hold the client weakly. The client owns the connection, which holds the
    // exported object and its handlers, so strong captures would form a cycle and keep the client
    // alive.
    std::weak_ptr<YTKDComplicationCollectionClient> weak = weak_from_this();
    object->on("registerForCollectionIdentifier:deviceUUID:withSeqId:",
               [weak](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        auto self = weak.lock();
        auto seq = clockface::sequenceFrom(a[2]);
        if (!self) return;
        // Dropped before registered_ is set, so a later well-formed registration on the same
        // connection is still accepted.
        if (!seq) return clientLog().error("dropping a registration with a malformed sequence identifier");
        self->registerForCollectionIdentifier(*a[0].string(), a[1].asUuid(), *seq);
    });
    object->on("updateLocalizableSampleDataTemplate:forClientIdentifier:family:",
               [weak](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        auto self = weak.lock();
        if (!self) return;
        auto sample = clockface::unarchiveTemplate(a[0]);
        // A template that cannot be unarchived is logged and goes no further, so it never reaches
        // the pending actions.
        if (!sample) return clientLog().error("dropping a template: %@", sample.error());
        self->updateLocalizableSampleDataTemplate(std::move(*sample), *a[1].string(), *a[2].asInt64());
    });
    object->on("removeComplicationForClientIdentifier:", [weak](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        if (auto self = weak.lock()) self->removeComplicationForClientIdentifier(*a[0].string());
    });
    connection_->setExportedObject(object);
    connection_->setRemoteInterface(clockface::complicationStoreClientInterface());
    connection_->setInvalidationHandler([weak] {
        // Hops to the client's queue because handleInvalidation asserts it. The strong capture
        // keeps the client alive until that block has run.
        if (auto self = weak.lock()) self->queue_.async([self] { self->handleInvalidation(); });
    });
}

void YTKDComplicationCollectionClient::setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDComplicationCollectionClient>)> handler) {
    // Stored on the queue, where handleInvalidation reads it. Set it before resume(), so that this
    // block is queued ahead of an invalidation that follows activation.
    queue_.async([self = shared_from_this(), handler = std::move(handler)]() mutable { self->invalidationHandler_ = std::move(handler); });
}

void YTKDComplicationCollectionClient::resume() {
    if (connection_) connection_->activate();
}

// Tears the client down on its queue. The client stops observing before the store is relinquished,
// so a store that lives on for other clients no longer counts it among its observers. The handler
// comes last and receives the client itself, by which time the connection and the store are gone.
void YTKDComplicationCollectionClient::handleInvalidation() {
    checker_.assertCurrent();
    if (connection_) connection_->setExportedObject(nullptr);
    connection_.reset();
    if (complicationStore_) {
        complicationStore_->removeObserver(shared_from_this());
        YTKDComplicationStoreCoordinator::sharedInstance().relinquishStore(complicationStore_);
        complicationStore_.reset();
    }
    if (invalidationHandler_) std::move(invalidationHandler_)(shared_from_this());
}

// Accepts one registration for each connection and ignores later ones with a log line. The store
// comes back asynchronously, so returning from here does not mean that it is ready.
void YTKDComplicationCollectionClient::registerForCollectionIdentifier(std::string collectionIdentifier, std::optional<common::Uuid> deviceUUID,
                                                                       std::optional<SeqId> seqId) {
    checker_.assertCurrent();
    YTKDBeginTransaction(kRegisterMarker);
    if (registered_) {
        clientLog().error("ignoring a second registration of one connection");
    } else {
        // Set before the checkout begins, so a second registration is refused even while the first
        // is still waiting for its store.
        registered_ = true;
        YTKDComplicationStoreCoordinator::sharedInstance().checkoutStoreForComplicationCollectionIdentifier(
            std::move(collectionIdentifier), deviceUUID, [self = shared_from_this(), seqId](std::shared_ptr<YTKDComplicationStore> store) {
                // The answer may come on another queue, so it hops back before touching the
                // client's state. The strong reference keeps the client alive until then.
                self->queue_.async([self, store = std::move(store), seqId] {
                    self->complicationStore_ = store;
                    // A refused checkout delivers null, so there may be nothing to observe.
                    // Observing starts before the waiting actions are released, so the client also
                    // hears of changes that its own early updates make.
                    if (store) store->addObserverWithSeqId(self, seqId);
                    // Called for a null store as well. The waiting actions look at
                    // complicationStore_ when they run and then do nothing.
                    self->actionsEnqueuedWhileWaitingForStore_.storeArrived();
                });
            });
    }
    YTKDEndTransaction(kRegisterMarker);
}

// Runs the action on the store, or holds it until registration has been answered. The store is
// looked up when the action runs, not when it is queued. The client is captured weakly because the
// pending actions are its own member, and a strong capture would be a cycle.
void YTKDComplicationCollectionClient::performOrEnqueueAction(common::OnceCallback<void(YTKDComplicationStore&)> action) {
    checker_.assertCurrent();
    actionsEnqueuedWhileWaitingForStore_.performOrEnqueue([weak = weak_from_this(), action = std::move(action)]() mutable {
        auto self = weak.lock();
        if (self && self->complicationStore_) std::move(action)(*self->complicationStore_);
    });
}

void YTKDComplicationCollectionClient::updateLocalizableSampleDataTemplate(ComplicationTemplate sample, std::string clientIdentifier,
                                                                           std::int64_t family) {
    performOrEnqueueAction([sample = std::move(sample), client = std::move(clientIdentifier), family](YTKDComplicationStore& store) {
        store.updateLocalizableSampleDataTemplate(sample, client, family);
    });
}

void YTKDComplicationCollectionClient::removeComplicationForClientIdentifier(std::string clientIdentifier) {
    performOrEnqueueAction([client = std::move(clientIdentifier)](YTKDComplicationStore& store) { store.removeComplicationForClientIdentifier(client); });
}

// Moves a store notification to the client's queue, whichever queue the store called from. The
// strong reference keeps the client alive until the work has run.
void YTKDComplicationCollectionClient::onQueue(common::OnceCallback<void(YTKDComplicationCollectionClient&)> work) {
    YTKDAsyncWithBusyMarker(queue_, kBusyMarker, [self = shared_from_this(), work = std::move(work)]() mutable { std::move(work)(*self); });
}

// One-way call to the remote side: replies and errors are both discarded. Once invalidation has
// cleared the connection, notifications still queued end here quietly.
void YTKDComplicationCollectionClient::send(std::string selector, common::Array arguments) {
    checker_.assertCurrent();
    if (!connection_) return;
    connection_->remoteProxy().call(std::move(selector), std::move(arguments), [](common::Value) {}, [](common::Error) {});
}

void YTKDComplicationCollectionClient::complicationStoreLoadFullCollectionWithLocalizableSampleTemplates(YTKDComplicationStore&,
                                                                                                         SampleDataByClient templates,
                                                                                                         SeqId seqId) {
    onQueue([templates = std::move(templates), seqId](YTKDComplicationCollectionClient& c) {
        common::Dictionary archived;
        for (const auto& [client, data] : templates)
            if (auto archive = clockface::archiveSampleData(data)) archived[client] = std::move(*archive);
        c.send("loadFullCollectionWithLocalizableSampleTemplates:seqId:", {common::Value(std::move(archived)), clockface::sequenceValue(seqId)});
    });
}

void YTKDComplicationCollectionClient::complicationStoreDidUpdateLocalizableSampleTemplate(YTKDComplicationStore&, ComplicationTemplate sample,
                                                                                           std::string clientIdentifier,
                                                                                           std::int64_t family, SeqId seqId) {
    onQueue([sample = std::move(sample), client = std::move(clientIdentifier), family, seqId](YTKDComplicationCollectionClient& c) {
        auto archive = clockface::archiveTemplate(sample);
        // Without an archive there is nothing to send, so the remote side is not told of this
        // update.
        if (!archive) return;
        c.send("updateLocalizableSampleTemplate:forClientIdentifier:family:seqId:",
               {*archive, common::Value(client), common::Value::int64(family), clockface::sequenceValue(seqId)});
    });
}

void YTKDComplicationCollectionClient::complicationStoreDidRemoveComplicationForClientIdentifier(YTKDComplicationStore&,
                                                                                                 std::string clientIdentifier, SeqId seqId) {
    onQueue([client = std::move(clientIdentifier), seqId](YTKDComplicationCollectionClient& c) {
        c.send("removeComplicationForClientIdentifier:seqId:", {common::Value(client), clockface::sequenceValue(seqId)});
    });
}

}  // namespace tiklotimekitd
