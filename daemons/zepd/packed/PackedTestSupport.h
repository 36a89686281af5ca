#pragma once
// Test output for the packed coders' messages.

#include <ostream>

#include "daemons/zepd/packed/Message.h"

namespace zepnpack {

inline void PrintTo(const Message::Attribute& a, std::ostream* os) {
    *os << "[" << int(a.id) << "] " << a.value.description() << (a.isBinaryPropertyList ? " (plist)" : "");
}

}  // namespace zepnpack
