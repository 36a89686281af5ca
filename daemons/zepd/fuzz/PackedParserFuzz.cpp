// Fuzz target: the packed frame decoder, its tables and the incoming item table.
#include "daemons/zepd/fuzz/ParserFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zepd::fuzz::parsePacked(data, size);
    return 0;
}
