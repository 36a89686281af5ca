#pragma once
// The seams through which the services reach the outside are installed at start (and by tests)
// and read from any thread; this one serial queue guards them all. A reader copies the seam on
// it and calls the copy after leaving.

#include "platform/dispatch/Queue.h"

namespace brockeld {

inline const platform::Queue& brockel_environment_queue() {
    static const platform::Queue queue = platform::Queue::serial("com.tamsor.mobile.brockeld.environment");
    return queue;
}

}  // namespace brockeld
