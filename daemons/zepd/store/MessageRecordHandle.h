#pragma once
// A handle on one row of the message store, named by its record identifier ("ROWID"); -1 once
// finished. Handles are shared; two are equal when they name the same row of the same table,
// and hash by the low 32 bits of the identifier. They live on the store's worker queue with
// the store itself, so they need no lock of their own.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zepd {

enum class ZEPMessageTable { Outgoing, Incoming };

class ZEPMessageRecordHandle {
public:
    ZEPMessageRecordHandle(ZEPMessageTable table, std::int64_t identifier) : table_(table), identifier_(identifier) {}

    ZEPMessageTable table() const { return table_; }
    std::int64_t identifier() const { return identifier_; }
    void finish() { identifier_ = -1; }

    std::uint32_t hash() const { return static_cast<std::uint32_t>(identifier_); }
    // "<ZEPOutgoingMessageRecord 0x… [0x…]>{}" (or the incoming type name): the handle's address
    // and that of its table's description.
    std::string description() const;

    friend bool operator==(const ZEPMessageRecordHandle& a, const ZEPMessageRecordHandle& b) {
        return a.table_ == b.table_ && a.identifier_ == b.identifier_;
    }

private:
    ZEPMessageTable table_;
    std::int64_t identifier_;
};

using ZEPMessageRecordRef = std::shared_ptr<ZEPMessageRecordHandle>;

// The record type's name: "ZEPOutgoingMessageRecord" or "ZEPIncomingMessageRecord".
const char* ZEPMessageRecordTypeName(ZEPMessageTable table);

}  // namespace zepd

template <>
struct std::hash<zepd::ZEPMessageRecordHandle> {
    std::size_t operator()(const zepd::ZEPMessageRecordHandle& handle) const { return handle.hash(); }
};
