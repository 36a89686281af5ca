// Hostile bytes as the daemon's own state files (the first byte picks which): a container's
// metadata, a data-protection update, the migration status, a replace journal the next start
// recovers. Each reader must refuse or accept without faults, and the journal's recovery moves
// nothing out of the device root. The corpus in fuzz/corpus is replayed by holletd_tests.
#include <cstddef>
#include <cstdint>

#include "common/testing/TempDeviceRoot.h"
#include "daemons/holletd/fuzz/StateFileBody.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static common::testing::TempDeviceRoot* const root = new common::testing::TempDeviceRoot();  // one for the run
    (void)root;
    hollet::fuzz::readStateFile(data, size);
    return 0;
}
