#pragma once
// A read-only view of a packed-format coder's counters. It borrows the record inside its
// encoder or decoder, so it is valid only while that coder lives.

#include <cstdint>

#include "daemons/zepd/packed/ZEPNPackDecoder.h"
#include "daemons/zepd/packed/ZEPNPackEncoder.h"

namespace zepd {

class ZEPNPackMetrics {
public:
    explicit ZEPNPackMetrics(const ZEPNPackEncoder& encoder)
        : messageCount_(&encoder.metrics().messageCount), unpacked_(&encoder.metrics().totalUnpackedSize),
          packed_(&encoder.metrics().totalPackedSize) {}
    explicit ZEPNPackMetrics(const ZEPNPackDecoder& decoder)
        : messageCount_(&decoder.metrics().messageCount), unpacked_(&decoder.metrics().totalUnpackedSize),
          packed_(&decoder.metrics().totalPackedSize) {}

    std::uint64_t messageCount() const { return *messageCount_; }
    std::uint64_t totalUnpackedSize() const { return *unpacked_; }
    std::uint64_t totalPackedSize() const { return *packed_; }

private:
    const std::uint64_t* messageCount_;
    const std::uint64_t* unpacked_;
    const std::uint64_t* packed_;
};

}  // namespace zepd
