#include "daemons/brockeld/BrockelLog.h"

namespace brockeld {

std::atomic<bool> gExtendedLogging{true};
std::atomic<bool> gLogToDisk{true};

}  // namespace brockeld
