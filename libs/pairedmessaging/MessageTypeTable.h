#pragma once
// Which message class travels under which 16-bit type on a channel: each daemon states its own
// table. A class outside the table is a programming error, never an input, and stops the
// process.

#include <cstdint>
#include <cstdlib>
#include <typeinfo>
#include <utility>
#include <vector>

#include "platform/pb/Message.h"

namespace pairedmessaging {

class MessageTypeTable {
public:
    template <class M>
    MessageTypeTable& add(std::uint16_t type) {
        entries_.emplace_back(&typeid(M), type);
        return *this;
    }

    std::uint16_t typeOf(const platform::pb::Message& message) const {
        for (const auto& [info, type] : entries_)
            if (*info == typeid(message)) return type;
        std::abort();
    }

private:
    std::vector<std::pair<const std::type_info*, std::uint16_t>> entries_;
};

}  // namespace pairedmessaging
