// KestorHelperService: the installation daemon's privileged helper. Started on demand by the
// launch service when kestord (or a test client) connects; serves until the launcher ends it.

#include "daemons/KestorHelperService/KestorHelperDaemon.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (!kestor::helper::KestorHelperDaemon::shared().start()) return 1;
    platform::RunLoop::main().run();
    return 0;
}
