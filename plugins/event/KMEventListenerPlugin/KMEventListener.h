#pragma once
// The plug-in's one object: owns the app-usage listener and records every thermal level
// change in the aggregate statistics.

#include <memory>
#include <string>

#include "KMApplicationStateChangeEventListener.h"

namespace kmevents {

class KMEventListener {
public:
    KMEventListener(std::string model, std::string osVersion);

    KMApplicationStateChangeEventListener& appStateChangeEventListener() { return *appStateChangeEventListener_; }

private:
    void registerForThermalNotification();

    std::unique_ptr<KMApplicationStateChangeEventListener> appStateChangeEventListener_;
};

}  // namespace kmevents
