// flumex_conduit: the archive streaming service a host starts through brockeld.

#include "daemons/flumex_conduit/ArchiveConduit.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    flumex::ArchiveConduit::shared().start();
    platform::dispatchMain();
}
