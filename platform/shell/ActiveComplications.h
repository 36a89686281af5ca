#pragma once
// The wrist-app host's answer to which complications the watch face shows. Simulated: the
// list is the last one ShellSimulator.h set, from any process of the device root; while the
// simulator says the host does not answer, the completion never runs.

#include <string>
#include <vector>

#include "common/core/Callback.h"

namespace platform::shell {

inline constexpr const char* kComplicationsChangedNotification = "com.tamsor.marionel.complications.updated";

class ActiveComplications {
public:
    // Runs `completion` once on a queue of the host connection's, with the complications'
    // identifiers (an empty list before any was set).
    static void activeComplicationsWithCompletion(common::OnceCallback<void(std::vector<std::string>)> completion);
};

}  // namespace platform::shell
