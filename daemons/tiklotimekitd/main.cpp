// tiklotimekitd: the clock-face daemon. Keeps the face collections and complication stores,
// curates and backs up the face library, and serves its clients.

#include "daemons/tiklotimekitd/YTKDDaemon.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    tiklotimekitd::YTKDDaemon::run();
    return 0;
}
