#pragma once
// Walks the end of a zip stream, from the first central directory record on: central file
// headers, the zip64 end record and locator, a digital signature, and the end of central
// directory record with its comment. libarchive's streaming reader stops where this begins, so
// the extractor knows the archive is complete only once this has seen the whole end record.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/core/Result.h"

namespace platform::zipextract {

class ZipTail {
public:
    // Consumes `bytes`; fails at a record of another kind. Bytes after the end record are
    // refused too: a stream that goes on is not the archive the caller meant.
    common::Result<void> feed(std::span<const std::uint8_t> bytes);
    bool complete() const { return state_ == State::Done; }

private:
    enum class State { Signature, FixedPart, Variable, Done };
    common::Result<void> recordFixedPart();

    State state_ = State::Signature;
    std::vector<std::uint8_t> pending_;  // the record's bytes read so far
    std::size_t wanted_ = 4;             // bytes pending_ must hold before the next step
    std::uint64_t skip_ = 0;             // variable-length bytes still to pass
    bool endRecord_ = false;
};

}  // namespace platform::zipextract
