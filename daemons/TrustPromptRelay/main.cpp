// TrustPromptRelay: started by the launch service when an app sends it trust information.

#include "daemons/TrustPromptRelay/CertUIRelay.h"
#include "platform/dispatch/RunLoop.h"

int main() {
    if (!trustrelay::CertUIRelay::shared().start()) return 1;
    platform::dispatchMain();
}
