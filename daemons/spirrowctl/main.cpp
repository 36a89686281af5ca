// spirrowctl: the process that hosts the media-sync device service a host syncs with.

#include "daemons/spirrowctl/MediaSyncAgentLauncher.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    auto& launcher = spirrowctl::MediaSyncAgentLauncher::shared();
    launcher.start();
    platform::runMainLoop();
    launcher.shutDown();
    return 0;
}
