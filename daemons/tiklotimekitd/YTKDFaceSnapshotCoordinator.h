#pragma once
// The face snapshot service: owns the one snapshot controller, one client handler per entitled
// connection, and the reasons to refresh every snapshot — a new calendar day, a new locale,
// the launch events "LanguageChange", "LocaleChange" and "SignificantTimeChange", and a start
// after a process that ended while snapshotting.

#include <memory>
#include <set>
#include <vector>

#include "daemons/tiklotimekitd/YTKDFaceSnapshotClientHandler.h"
#include "daemons/tiklotimekitd/YTKDFaceSnapshotController.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/ipc/Listener.h"
#include "platform/notify/NotificationCenter.h"

namespace tiklotimekitd {

class YTKDFaceSnapshotCoordinator {
public:
    // Once per process: the shared instance, its launch-event handler and the service.
    static void runSnapshotServer();
    static YTKDFaceSnapshotCoordinator& sharedInstance();
    static void updateAllSnapshots();

    const std::shared_ptr<YTKDFaceSnapshotController>& snapshotController() const { return snapshotController_; }

private:
    YTKDFaceSnapshotCoordinator();
    void setupXPCEventListener();
    void listenerShouldAcceptNewConnection(platform::ipc::Connection connection);
    void privateUpdateAllSnapshots();

    platform::Queue queue_;
    platform::QueueChecker checker_;
    std::set<std::shared_ptr<YTKDFaceSnapshotClientHandler>> clients_;
    std::shared_ptr<YTKDFaceSnapshotController> snapshotController_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    platform::ipc::Listener listener_;
};

}  // namespace tiklotimekitd
