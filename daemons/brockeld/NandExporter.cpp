#include "daemons/brockeld/NandExporter.h"

#include <array>
#include <cstdio>
#include <string>

#include "daemons/brockeld/BrockelPlatform.h"
#include "libs/storagestats/StorageStats.h"

namespace brockeld {

struct nand_exporter_row {
    const char* service_class;
    const char* characteristics;
    int number;
    std::uint32_t size_selector;
    std::uint32_t data_selector;
    const ZUZSelectorPair* (*statistics)();
    const ZUZSelectorPair* (*snapshot)();
    const ZUZSelectorPair* (*snapshot_header)();
};

namespace {

constexpr std::array<nand_exporter_row, 2> kExporters = {{
    {"ZUZStorage", "Device Characteristics", 5, 8, 8, ZUZGetStatsSelectors, ZUZGetSnapshotSelectors,
     ZUZGetSnapshotHeaderSelectors},
    {"TamsorEmbeddedNVMeController", "Controller Characteristics", -1, 9, 9, ZUZGetStatsSelectors,
     ZUZGetSnapshotSelectors, ZUZGetSnapshotHeaderSelectors},
}};

// The simulated driver's answer to a struct-method call for a selector code: its buffer.
const common::Bytes* driverBuffer(const common::Value& service, std::uint32_t selector_code) {
    const common::Value* properties = service.find("Properties");
    const common::Value* buffers = properties ? properties->find("ExportBuffers") : nullptr;
    const common::Value* buffer = buffers ? buffers->find(std::to_string(selector_code)) : nullptr;
    return buffer ? buffer->data() : nullptr;
}

}  // namespace

std::optional<common::Value> findNandExporter(brockel_platform& platform, const nand_exporter_row** row) {
    for (const auto& exporter : kExporters) {
        auto services = platform.match_services(exporter.service_class);
        if (services.empty()) continue;
        if (row) *row = &exporter;
        return std::move(services.front());
    }
    return std::nullopt;
}

std::optional<common::Bytes> nand_get_export_buffer(brockel_platform& platform, std::size_t* size, int kind,
                                                    int* status) {
    *size = 0;
    *status = kNandStatusFailure;
    const nand_exporter_row* row = nullptr;
    auto service = findNandExporter(platform, &row);
    if (!service) {
        std::fputs("Could not get matching driver service for exporting classes\n", stderr);
        return std::nullopt;
    }
    const ZUZSelectorPair* (*selectors)() = nullptr;
    switch (kind) {
    case kNandExportStatistics: selectors = row->statistics; break;
    case kNandExportSnapshot: selectors = row->snapshot; break;
    case kNandExportSnapshotHeader: selectors = row->snapshot_header; break;
    default: std::fprintf(stderr, "Unrecognized export type %u\n", static_cast<unsigned>(kind)); return std::nullopt;
    }
    const ZUZSelectorPair* pair = selectors();
    if (!pair || pair->sizeSelector == static_cast<std::uint32_t>(-1)) return std::nullopt;
    // The size query, then the fetch of the data.
    const common::Bytes* buffer = driverBuffer(*service, pair->sizeSelector);
    if (!buffer) {
        std::fprintf(stderr, "IOConnectCallStructMethod: %d\n", -1);
        *status = -1;
        return std::nullopt;
    }
    if (buffer->empty()) return std::nullopt;
    const common::Bytes* data = driverBuffer(*service, pair->dataSelector);
    if (!data) {
        std::fprintf(stderr, "Could not retrieve data from driver for selector %u\n", pair->dataSelector);
        *status = -1;
        return std::nullopt;
    }
    *size = std::min(buffer->size(), data->size());
    *status = 0;
    return common::Bytes(data->begin(), data->begin() + static_cast<std::ptrdiff_t>(*size));
}

std::optional<common::Value> gather_nand_info(brockel_platform& platform) {
    std::size_t size = 0;
    int status = 0;
    auto buffer = nand_get_export_buffer(platform, &size, kNandExportStatistics, &status);
    if (!buffer || status != 0 || size == 0) return std::nullopt;
    return common::Value(std::move(*buffer));
}

}  // namespace brockeld
