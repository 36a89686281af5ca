// Ashwarden: runs once after boot (its launch job), logs a failed boot's record and exits.

#include "daemons/Ashwarden/BootFailureLogger.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    ashwarden::run();
    return 0;
}
