// zovorov_proxy: the companion proxy, which carries the paired phone's streams to services on
// the wrist.

#include "daemons/zovorov_proxy/CPXWYNRelayBrask.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (!zovorov::CPXWYNRelayBrask::defaultCPXWYNRelayBrask()->start()) return 1;
    platform::dispatchMain();
}
