/*
 * Serves one client of the snapshot service over its connection. An incoming message is decoded,
 * put on the handler's serial queue and run there against the shared snapshot controller, and
 * replies travel back through the callbacks the controller is given. In the other direction the
 * handler observes the controller and forwards changed keys to the client's proxy. The handler is
 * set up completely before resume() lets messages in, and invalidation, on the same serial queue,
 * cuts it off from both the connection and the controller.
 */
#include "daemons/tiklotimekitd/YTKDFaceSnapshotClientHandler.h"

#include <cstdio>

#include "daemons/tiklotimekitd/YTKDBusyMarker.h"
#include "platform/clockface/Logging.h"
#include "platform/clockface/ServiceInterfaces.h"

namespace tiklotimekitd {

namespace {

namespace clockface = platform::clockface;
using platform::ipc::ProxyCall;

constexpr std::string_view kBusyMarker = "com.tamsor.ytkd.facesnapshotclient.busy";

const common::Log& snapshotLog() { return clockface::logFor(clockface::LogDomain::Snapshots); }

// The address tells the queues of several clients apart.
std::string addressLabel(const void* object) {
    char buffer[112];
    std::snprintf(buffer, sizeof buffer, "com.tamsor.ytkd.facesnapshotclient.%p", object);
    return buffer;
}

// No image becomes a null value, which the client gets as its reply.
common::Value imageValue(const std::optional<common::Bytes>& image) { return image ? common::Value(*image) : common::Value(); }

}  // namespace

std::shared_ptr<YTKDFaceSnapshotClientHandler> YTKDFaceSnapshotClientHandler::initWithConnection(
    platform::ipc::Connection connection, std::shared_ptr<YTKDFaceSnapshotController> snapshotController) {
    // Two steps, because weak_from_this() in exportInterface yields nothing until a shared pointer
    // owns the handler. The controller pointer is copied here, as it is used again below.
    std::shared_ptr<YTKDFaceSnapshotClientHandler> handler(new YTKDFaceSnapshotClientHandler(std::move(connection), snapshotController));
    handler->exportInterface();
    snapshotController->addObserver(handler);
    return handler;
}

YTKDFaceSnapshotClientHandler::YTKDFaceSnapshotClientHandler(platform::ipc::Connection connection,
                                                             std::shared_ptr<YTKDFaceSnapshotController> snapshotController)
    : queue_(platform::Queue::serial(addressLabel(this))), checker_(queue_), snapshotController_(std::move(snapshotController)) {
    // The queue is set while the connection is still a plain one, before the proxy connection
    // takes it over.
    connection.setTargetQueue(queue_);
    connection_.emplace(std::move(connection));
}

void YTKDFaceSnapshotClientHandler::exportInterface() {
    auto object = std::make_shared<platform::ipc::ExportedObject>(clockface::faceSnapshotServerInterface());
    // Weak, since the handler owns the connection and the connection holds these callbacks; a
    // strong pointer would keep both alive in a circle.
    std::weak_ptr<YTKDFaceSnapshotClientHandler> weak = weak_from_this();
    auto forward = [weak](common::OnceCallback<void(YTKDFaceSnapshotController&)> work) {
        if (auto self = weak.lock()) self->onQueueAsync(std::move(work));
    };
    // Every client hears of every key from its connection on.
    object->on("registerForUpdates", [](const ProxyCall&, common::Array, common::Completion<common::Value>) {});
    object->on("updateAllSnapshots", [forward](const ProxyCall&, common::Array, common::Completion<common::Value>) {
        forward([](YTKDFaceSnapshotController& controller) { controller.updateAllSnapshots(); });
    });
    object->on("createFaceForPerformanceTesting:", [forward](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        auto style = static_cast<std::int32_t>(*a[0].asInt64());
        forward([style](YTKDFaceSnapshotController& controller) { controller.createFaceForPerformanceTesting(style); });
    });
    // The face is decoded before the hop to the queue, so a bad one costs the controller nothing.
    // No reply is sent in either case.
    object->on("requestSnapshotOfFace:", [forward](const ProxyCall&, common::Array a, common::Completion<common::Value>) {
        auto face = clockface::unarchiveFace(a[0]);
        if (!face) return snapshotLog().error("dropping a snapshot request for a face that does not decode: %@", face.error());
        forward([face = std::move(*face)](YTKDFaceSnapshotController& controller) mutable { controller.updateSnapshotForFace(std::move(face)); });
    });
    // The reply travels with the block through the handler's queue and then the controller's, so
    // the client hears true only once the controller runs it.
    object->on("performAfterCompletingCurrentlyPendingSnapshots:", [forward](const ProxyCall&, common::Array, common::Completion<common::Value> reply) {
        forward([reply = std::move(reply)](YTKDFaceSnapshotController& controller) mutable {
            controller.performAfterCompletingCurrentlyPendingSnapshots([reply = std::move(reply)]() mutable { std::move(reply)(common::Value(true)); });
        });
    });
    object->on("snapshotFace:options:completion:", [forward](const ProxyCall&, common::Array a, common::Completion<common::Value> reply) {
        auto face = clockface::unarchiveFace(a[0]);
        if (!face) {
            snapshotLog().error("cannot snapshot a face that does not decode: %@", face.error());
            // Answered with null, so that the client is not left waiting for its completion.
            return std::move(reply)(common::Value());
        }
        forward([face = std::move(*face), options = *a[1].dictionary(), reply = std::move(reply)](YTKDFaceSnapshotController& controller) mutable {
            controller.snapshotFace(std::move(face), std::move(options),
                                    [reply = std::move(reply)](std::optional<common::Bytes> image) mutable { std::move(reply)(imageValue(image)); });
        });
    });
    object->on("snapshotLibrarySelectedFaceForDeviceUUID:options:completion:",
               [forward](const ProxyCall&, common::Array a, common::Completion<common::Value> reply) {
        forward([device = a[0].asUuid(), options = *a[1].dictionary(), reply = std::move(reply)](YTKDFaceSnapshotController& controller) mutable {
            controller.snapshotLibrarySelectedFaceForDeviceUUID(
                device, std::move(options), [reply = std::move(reply)](std::optional<common::Bytes> image) mutable { std::move(reply)(imageValue(image)); });
        });
    });
    connection_->setExportedObject(object);
    connection_->setRemoteInterface(clockface::faceSnapshotClientInterface());
    client_ = connection_->remoteProxy();
    // Hops to the queue because handleInvalidation asserts it. The strong `self` in the block
    // keeps the handler alive until the clean-up has run.
    connection_->setInvalidationHandler([weak] {
        if (auto self = weak.lock()) self->queue_.async([self] { self->handleInvalidation(); });
    });
}

// To be set before resume(), as handleInvalidation reads it on the queue and nothing guards the
// field.
void YTKDFaceSnapshotClientHandler::setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDFaceSnapshotClientHandler>)> handler) {
    invalidationHandler_ = std::move(handler);
}

void YTKDFaceSnapshotClientHandler::resume() {
    if (connection_) connection_->activate();
}

void YTKDFaceSnapshotClientHandler::onQueueAsync(common::OnceCallback<void(YTKDFaceSnapshotController&)> work) {
    YTKDAsyncWithBusyMarker(queue_, kBusyMarker, [self = shared_from_this(), work = std::move(work)]() mutable {
        // Checked when the block runs and not when it is queued: a request waiting behind the
        // invalidation finds no controller and is dropped together with any reply it holds.
        if (self->snapshotController_) std::move(work)(*self->snapshotController_);
    });
}

void YTKDFaceSnapshotClientHandler::faceSnapshotChangedForKey(const std::string& key) {
    // Both callbacks are empty: a client that cannot be reached misses the key, and nothing is
    // sent again.
    client_->call("faceSnapshotChangedForKey:", common::Array{common::Value(key)}, [](common::Value) {}, [](common::Error) {});
}

void YTKDFaceSnapshotClientHandler::handleInvalidation() {
    checker_.assertCurrent();
    if (connection_) connection_->setExportedObject(nullptr);
    connection_.reset();
    // Observing ends before the controller is let go. The invalidation handler comes last and gets
    // a strong pointer, so its owner may drop the handler inside the call.
    if (snapshotController_) snapshotController_->removeObserver(this);
    snapshotController_.reset();
    if (invalidationHandler_) std::move(invalidationHandler_)(shared_from_this());
}

}  // namespace tiklotimekitd
