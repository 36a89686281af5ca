/*
 * Holds the helpers of generated code that are not templates: one reports a broken contract and
 * aborts, the other writes a required nested message even when it is absent.
 */
#include "platform/pb/MessageSupport.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::pb {

void contractViolation(std::string_view className, std::string_view what) {
    // A string_view need not end in a null character, so the length is passed as the precision.
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(className.size()), className.data(),
                 static_cast<int>(what.size()), what.data());
    std::abort();
}

void writeRequiredSubmessage(DataWriter& writer, const Message* message, std::uint32_t fieldNumber) {
    if (message) {
        writeSubmessage(writer, *message, fieldNumber);
        return;
    }
    // Nothing is written between placing and recalling the mark, which leaves a record of length
    // 0, such as 82 01 00 for field 16.
    WriteMark mark;
    placeMark(writer, mark, fieldNumber);
    recallMark(writer, mark);
}

}  // namespace platform::pb
