// snarevd: the packet capture relay a host starts through brockeld (a service agent of the
// developer disk image). Lives until the host goes or the capture fails.

#include "daemons/snarevd/PacketCaptureRelay.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (const int status = snarevd::PacketCaptureRelay::shared().start(); status != 0) return status;
    platform::dispatchMain();
}
