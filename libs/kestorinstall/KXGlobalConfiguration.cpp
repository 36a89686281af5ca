#include "libs/kestorinstall/KXGlobalConfiguration.h"

namespace kestor {

const KXGlobalConfiguration& KXGlobalConfiguration::sharedInstance() {
    static const KXGlobalConfiguration instance;  // thread-safe once, as the library's is
    return instance;
}

}  // namespace kestor
