// mobile_jaskel: container vending, one instance per host connection started through brockeld.

#include "daemons/mobile_jaskel/ContainerVendor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    if (!jaskel::ContainerVendor::shared().start()) return 1;
    platform::dispatchMain();
}
