#pragma once
// The flash controller's statistics export, fetched from its driver in the simulated driver
// registry. The driver answers a size query and a data fetch for a selector code; the
// simulated one keeps its export buffers in the service property "ExportBuffers", a dictionary
// from the selector code in decimal to the buffer.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "common/value/Value.h"

namespace brockeld {

struct brockel_platform;

inline constexpr int kNandExportStatistics = 0;
inline constexpr int kNandExportSnapshot = 1;
inline constexpr int kNandExportSnapshotHeader = 2;
// The fetch's own failures; a driver call's failure reports that call's result.
inline constexpr int kNandStatusFailure = 5;

struct nand_exporter_row;

// The first driver service of the exporter table's classes; none when there is none.
std::optional<common::Value> findNandExporter(brockel_platform& platform, const nand_exporter_row** row);
// The export of `kind` (statistics, snapshot, snapshot header); none with a status on failure.
std::optional<common::Bytes> nand_get_export_buffer(brockel_platform& platform, std::size_t* size, int kind,
                                                    int* status);
// The statistics buffer as data, or none.
std::optional<common::Value> gather_nand_info(brockel_platform& platform);

}  // namespace brockeld
