#include "daemons/zepd/packed/Dump.h"

#include <iomanip>
#include <ostream>

namespace zepnpack {
namespace {

// Restores a stream's format flags and fill when a dump is done with it.
class FormatSaver {
public:
    explicit FormatSaver(std::ostream& os) : os_(os), flags_(os.flags()), fill_(os.fill()) {}
    ~FormatSaver() {
        os_.flags(flags_);
        os_.fill(fill_);
    }

private:
    std::ostream& os_;
    std::ios_base::fmtflags flags_;
    char fill_;
};

}  // namespace

void dumpHexBytes(std::ostream& os, const std::uint8_t* first, const std::uint8_t* last, std::size_t limit) {
    FormatSaver saver(os);
    os << std::hex << std::setfill('0') << "( ";
    const auto total = static_cast<std::size_t>(last - first);
    std::size_t shown = 0;
    for (; shown < total && shown < limit; ++shown) os << std::setw(2) << static_cast<unsigned>(first[shown]) << ' ';
    if (shown == total) {
        os << ')';
    } else {
        os << "... )" << std::dec << " sz=" << total;
    }
}

void dumpHexAsciiBytes(std::ostream& os, const std::uint8_t* first, const std::uint8_t* last) {
    FormatSaver saver(os);
    const auto total = static_cast<std::size_t>(last - first);
    for (std::size_t line = 0; line < total; line += 16) {
        os << std::hex << std::setfill('0') << std::setw(8) << line << "   ";
        for (std::size_t column = 0; column < 16; ++column) {
            if (line + column < total)
                os << std::setw(2) << static_cast<unsigned>(first[line + column]) << ' ';
            else
                os << "   ";
            if (column == 7 || column == 15) os << ' ';
        }
        os << " |";
        for (std::size_t column = 0; column < 16 && line + column < total; ++column) {
            const std::uint8_t c = first[line + column];
            os << (c >= 32 && c <= 126 ? static_cast<char>(c) : '.');
        }
        os << "|\n";
    }
}

void dumpValue(std::ostream& os, const std::optional<common::Value>& value, std::size_t limit) {
    if (!value) {
        os << "<<null>>";
        return;
    }
    using Type = common::Value::Type;
    switch (value->type()) {
        case Type::Data: {
            const common::Bytes& bytes = *value->data();
            if (bytes.empty())
                os << "( )";
            else
                dumpHexBytes(os, bytes.data(), bytes.data() + bytes.size(), limit);
            break;
        }
        case Type::String: os << *value->string(); break;
        case Type::Integer: {
            if (auto n = value->asInt64()) os << *n;
            else os << "<<invalid number>>";
            break;
        }
        case Type::Bool: os << (*value->asBool() ? "true" : "false"); break;
        case Type::Dictionary: {
            os << "{ ";
            bool first = true;
            for (const auto& [key, entry] : *value->dictionary()) {
                if (!first) os << ", ";
                first = false;
                os << key << ": ";
                dumpValue(os, entry, limit);
            }
            os << " }";
            break;
        }
        case Type::Array: {
            os << "[ ";
            bool first = true;
            for (const common::Value& element : *value->array()) {
                if (!first) os << ", ";
                first = false;
                dumpValue(os, element, limit);
            }
            os << " ]";
            break;
        }
        default: os << "<<unknown type " << common::typeName(value->type()) << ">>"; break;
    }
}

std::ostream& operator<<(std::ostream& os, const common::Bytes& bytes) {
    dumpHexBytes(os, bytes.data(), bytes.data() + bytes.size(), 64);
    return os;
}

}  // namespace zepnpack
