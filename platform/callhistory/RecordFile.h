#pragma once
// A file of length-prefixed records, as the sync helper's transaction logs keep them: each
// record a 4-byte little-endian length L and L bytes of body, no header. Appends write one
// record in one write and cut the file back to where it was when the write fails; reads stream
// record by record from an offset. A length that cannot be (damage in the middle of the file)
// is stepped over to the next record the caller's check accepts (without a check: to the next
// run of records that reaches the end of the file exactly), so what was written after the
// damage is still read; a damaged length with nothing readable after it is a torn tail.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/core/Fd.h"
#include "common/core/Result.h"
#include "common/value/Value.h"

namespace platform::callhistory {

// A length above this ends a read: no record is that large.
inline constexpr std::uint32_t kMaxRecordBytes = 16u << 20;

// Whether a body found after damage is a record of the file (and not bytes inside another).
using RecordCheck = std::function<bool(std::span<const std::uint8_t> body)>;

struct RecordBatch {
    std::vector<common::Bytes> bodies;
    // The offset after each body, in order.
    std::vector<std::uint64_t> bodyEnds;
    // The offset after the last record read.
    std::uint64_t endOffset = 0;
    // The read stopped at a length that cannot be (past the file's end or above the maximum)
    // with no readable run of records after it: a torn tail.
    bool stoppedAtBadLength = false;
    // Damaged bytes stepped over: (offset, length) of each.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped;
};

class RecordFile {
public:
    // Opens an existing file for appending; fails when there is none (the caller makes it).
    static common::Result<RecordFile> openForAppend(const std::string& devicePath);
    // Makes an empty file (mode 0600) unless one exists.
    static common::Result<void> createIfMissing(const std::string& devicePath);

    // Writes one record at the end, flushed to disk; on failure the file is cut back.
    common::Result<void> append(const common::Bytes& body);
    common::Result<void> flush();

    // Up to `limit` records from `offset`; a file that does not exist reads as empty.
    static common::Result<RecordBatch> read(const std::string& devicePath, std::uint64_t offset, std::size_t limit,
                                            const RecordCheck& isRecord = {});
    static common::Result<std::uint64_t> size(const std::string& devicePath);
    static common::Result<void> truncate(const std::string& devicePath, std::uint64_t length = 0);
    // Cuts a last record that is incomplete (a write the process did not finish), never good
    // records after damage in the middle; answers the bytes cut.
    static common::Result<std::uint64_t> cutTornTail(const std::string& devicePath, const RecordCheck& isRecord = {});

private:
    explicit RecordFile(common::UniqueFd fd) : fd_(std::move(fd)) {}
    common::UniqueFd fd_;
};

}  // namespace platform::callhistory
