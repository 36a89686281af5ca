// tiklomessagesd: the wrist's messages helper. Keeps the phone's device salt for the recipient
// digests and installs or removes the reply-suggestion model the phone sends.

#include "daemons/tiklomessagesd/PXTikloMessagesDaemon.h"
#include "platform/firehose/SystemLog.h"

int main() {
    platform::firehose::logToSystemLog();
    return tiklomessagesd::PXTikloMessagesDaemon::run();
}
