// tiklophoned: the wrist's copy of the wearer's voicemails, replicated from the phone and
// served to the wrist phone app.

#include "daemons/tiklophoned/TikloPhoneDaemon.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    return tiklophoned::TikloPhoneDaemon::run();
}
