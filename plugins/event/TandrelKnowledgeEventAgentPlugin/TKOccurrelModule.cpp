// The knowledge plug-in's module initializer: loading the bundle starts no monitor and
// registers nothing with the host. The monitor classes and the historical handler are for
// code that creates a monitor, sets its handlers and starts it.
#include "Occurrel/EventProvider.h"

extern "C" __attribute__((visibility("default"))) void initTKOccurrel(event_module*) {}
