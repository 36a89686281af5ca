// KestorHelperService: the installation daemon's privileged helper. Started on demand by the
// launch service when kestord (or a test client) connects; serves until the launcher ends it.

#include <cstdlib>

#include "daemons/KestorHelperService/KestorHelperDaemon.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/threadidentity/ThreadIdentity.h"
#include "platform/firehose/SystemLog.h"
#include "platform/runtime/CallStack.h"

int main() {
    platform::firehose::logToSystemLog();
    platform::runtime::recordExceptionCallStacks();
    // Tests: the first return to root fails, as a broken kernel call would.
    if (std::getenv("KESTOR_HELPER_FAIL_IDENTITY_RESTORE")) platform::threadidentity::failNextRestoreForTesting();
    if (!kestor::helper::KestorHelperDaemon::shared().start()) return 1;
    platform::RunLoop::main().run();
    return 0;
}
