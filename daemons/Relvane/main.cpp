// Relvane: the diagnostics relay a host starts through brockeld (a one-shot job).

#include "daemons/Relvane/DiagnosticsRelay.h"

int main() {
    relvane::DiagnosticsRelay::shared().run();
    return 0;
}
