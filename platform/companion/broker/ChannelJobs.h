#pragma once
// Which jobs serve which paired-device channels: the "PairedDeviceChannels" key of the job
// definitions in the device root's daemon folders. Read on the caller's thread.

#include <map>
#include <string>
#include <vector>

namespace platform::companion {

struct ChannelJob {
    std::string label;
    std::vector<std::string> machServices;
    // Listed under "PairedDeviceProtectedChannels" as well.
    bool isProtected = false;
    // "PairedDeviceLaunchNotification": posted to start the job; empty: none named.
    std::string launchNotification;
};

// Channel name -> the job serving it. A malformed job file is skipped; of two jobs claiming
// one channel the first in file-name order wins.
std::map<std::string, ChannelJob> loadChannelJobs();

}  // namespace platform::companion
