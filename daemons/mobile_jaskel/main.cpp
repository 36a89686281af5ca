// mobile_jaskel: container vending, one instance per host connection started through brockeld.

#include "daemons/mobile_jaskel/ContainerVendor.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (!jaskel::ContainerVendor::shared().start()) return 1;
    platform::dispatchMain();
}
