#include "KMEventListenerLog.h"

const common::Log gKMEventListenerLogObject{"com.tamsor.deverideduz.cumbd_event_listener", "default"};
