#include "daemons/zepd/store/MessageRecordHandle.h"

#include <cstdio>

namespace zepd {

namespace {

struct TableDescription {
    const char* typeName;
};
const TableDescription kOutgoing{"ZEPOutgoingMessageRecord"};
const TableDescription kIncoming{"ZEPIncomingMessageRecord"};

const TableDescription& descriptionOf(ZEPMessageTable table) {
    return table == ZEPMessageTable::Outgoing ? kOutgoing : kIncoming;
}

}  // namespace

const char* ZEPMessageRecordTypeName(ZEPMessageTable table) { return descriptionOf(table).typeName; }

std::string ZEPMessageRecordHandle::description() const {
    const TableDescription& table = descriptionOf(table_);
    char text[128];
    lock_.with([&] {
        std::snprintf(text, sizeof text, "<%s %p [%p]>{}", table.typeName, static_cast<const void*>(this),
                      static_cast<const void*>(&table));
    });
    return text;
}

}  // namespace zepd
