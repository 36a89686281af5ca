// contactferryd: the contacts sync daemon. Keeps the wearer's contacts and the phone app's
// favourites in step with the paired phone.

#include "daemons/contactferryd/ContactFerryDaemon.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    contactferryd::ContactFerryDaemon::sharedInstance().run();
    return 0;
}
