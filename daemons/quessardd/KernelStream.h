#pragma once
// The kernel's entries while anybody streams: the kernel stream device read on its own queue,
// each log or trace record turned into a stream entry (sender 0) and fanned out; image
// records keep the catalog of loaded kernel images, and a newly loaded one's UUID text is
// harvested by the log daemon's admin service. Opened by the first system-mode client,
// closed by the last.

#include <cstdint>
#include <map>
#include <optional>

#include "common/core/Fd.h"
#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Source.h"
#include "platform/ipc/Connection.h"

namespace quessardd {

class StreamFanout;

inline constexpr const char* kKernelImagePath = "/System/Library/Kernels/kernel";

class KernelStream {
public:
    explicit KernelStream(StreamFanout& fanout);
    // On the mode-client queue.
    void open();
    void close();

private:
    struct Image {
        std::uint64_t size = 0;
        common::Uuid uuid;
    };
    void read();
    void handle(const std::uint8_t* record, std::size_t size);
    void harvest(const common::Uuid& uuid);
    std::optional<common::Uuid> imageAt(std::uint64_t address) const;

    StreamFanout& fanout_;
    bool prepared_ = false;
    std::optional<common::Uuid> kernelUuid_, kernelCacheUuid_;
    std::optional<platform::Queue> queue_;  // "com.tamsor.quessardd.klog", made once
    platform::Source source_;  // on the mode-client queue
    // On the klog queue: the source again, the device and the catalog, by load address.
    platform::Source reading_;
    common::UniqueFd device_;
    std::map<std::uint64_t, Image> images_;
    platform::ipc::Connection admin_;
};

}  // namespace quessardd
