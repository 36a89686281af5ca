#pragma once
// One client connection of the face snapshot service: its requests go to the one snapshot
// controller in arrival order (on the handler's queue, each inside a busy marker), and every
// key whose snapshot changed goes back to it at once. After invalidation requests reach no
// controller.

#include <memory>
#include <optional>
#include <string>

#include "common/core/Callback.h"
#include "daemons/tiklotimekitd/YTKDFaceSnapshotController.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/ProxyConnection.h"

namespace tiklotimekitd {

class YTKDFaceSnapshotClientHandler final : public YTKDFaceSnapshotControllerObserver,
                                            public std::enable_shared_from_this<YTKDFaceSnapshotClientHandler> {
public:
    static std::shared_ptr<YTKDFaceSnapshotClientHandler> initWithConnection(platform::ipc::Connection connection,
                                                                            std::shared_ptr<YTKDFaceSnapshotController> snapshotController);
    void setInvalidationHandler(common::OnceCallback<void(std::shared_ptr<YTKDFaceSnapshotClientHandler>)> handler);
    void resume();

    // On the controller's observer queue.
    void faceSnapshotChangedForKey(const std::string& key) override;

private:
    YTKDFaceSnapshotClientHandler(platform::ipc::Connection connection, std::shared_ptr<YTKDFaceSnapshotController> snapshotController);
    void exportInterface();
    // Runs `work` on the queue with the controller, when there still is one.
    void onQueueAsync(common::OnceCallback<void(YTKDFaceSnapshotController&)> work);
    void handleInvalidation();

    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::optional<platform::ipc::ProxyConnection> connection_;
    std::optional<platform::ipc::RemoteProxy> client_;  // set before the connection starts, read from any queue
    std::shared_ptr<YTKDFaceSnapshotController> snapshotController_;
    common::OnceCallback<void(std::shared_ptr<YTKDFaceSnapshotClientHandler>)> invalidationHandler_;
};

}  // namespace tiklotimekitd
