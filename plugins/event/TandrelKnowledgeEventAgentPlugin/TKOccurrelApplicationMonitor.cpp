#include "TKOccurrelApplicationMonitor.h"

namespace tandrel {

std::shared_ptr<TKOccurrelApplicationMonitor> TKOccurrelApplicationMonitor::create() {
    return make(std::shared_ptr<TKOccurrelApplicationMonitor>(new TKOccurrelApplicationMonitor()));
}

}  // namespace tandrel
