// flumex_conduit: the archive streaming service a host starts through brockeld.

#include "daemons/flumex_conduit/ArchiveConduit.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    flumex::ArchiveConduit::shared().start();
    platform::dispatchMain();
}
