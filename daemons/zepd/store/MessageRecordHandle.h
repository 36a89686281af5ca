#pragma once
// A handle on one row of the message store, named by its record identifier ("ROWID"); -1 once
// finished. Handles are shared; two are equal when they name the same row of the same table,
// and hash by the low 32 bits of the identifier. Any queue may hold one: the identifier is
// guarded by the handle's lock, which the store also takes around a row's copy or update.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/SectionLock.h"

namespace zepd {

enum class ZEPMessageTable { Outgoing, Incoming };

class ZEPMessageRecordHandle {
public:
    ZEPMessageRecordHandle(ZEPMessageTable table, std::int64_t identifier) : table_(table), identifier_(identifier) {}

    ZEPMessageTable table() const { return table_; }
    std::int64_t identifier() const {
        return lock_.with([&] { return identifier_; });
    }
    void finish() {
        lock_.with([&] { identifier_ = -1; });
    }
    platform::SectionLock& lock() const { return lock_; }
    // For a caller that holds lock().
    std::int64_t identifierLocked() const { return identifier_; }

    std::uint32_t hash() const { return static_cast<std::uint32_t>(identifier()); }
    // "<ZEPOutgoingMessageRecord 0x… [0x…]>{}" (or the incoming type name): the handle's address
    // and that of its table's description.
    std::string description() const;

    friend bool operator==(const ZEPMessageRecordHandle& a, const ZEPMessageRecordHandle& b) {
        return a.table_ == b.table_ && a.identifier() == b.identifier();
    }

private:
    ZEPMessageTable table_;
    std::int64_t identifier_;
    mutable platform::SectionLock lock_;
};

using ZEPMessageRecordRef = std::shared_ptr<ZEPMessageRecordHandle>;

// The record type's name: "ZEPOutgoingMessageRecord" or "ZEPIncomingMessageRecord".
const char* ZEPMessageRecordTypeName(ZEPMessageTable table);

}  // namespace zepd

template <>
struct std::hash<zepd::ZEPMessageRecordHandle> {
    std::size_t operator()(const zepd::ZEPMessageRecordHandle& handle) const { return handle.hash(); }
};
