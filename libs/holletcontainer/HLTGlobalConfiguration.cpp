#include "libs/holletcontainer/HLTGlobalConfiguration.h"

#include "common/fs/Users.h"

namespace hollet {

HLTGlobalConfiguration& HLTGlobalConfiguration::sharedInstance() {
    static HLTGlobalConfiguration* const instance = new HLTGlobalConfiguration();  // lives for the process
    return *instance;
}

HLTGlobalConfiguration::HLTGlobalConfiguration() {
    if (auto mobile = common::fs::userNamed("mobile")) {
        mobileUid_ = mobile->uid;
        kContainerLibraryLog.log("Current mobile user ID is %u", mobile->uid);
    } else {
        kContainerLibraryLog.error("Failed to get mobile uid. This is bad");
    }
}

const std::string& HLTGlobalConfiguration::libraryDirectory() {
    std::lock_guard lock(mutex_);
    if (!libraryDirectory_) libraryDirectory_ = home_ + kLibraryDirectoryName;
    return *libraryDirectory_;
}

}  // namespace hollet
