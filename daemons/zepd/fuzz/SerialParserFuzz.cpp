// Fuzz target: the serial framing reader and the incoming item table.
#include "daemons/zepd/fuzz/ParserFuzzBodies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zepd::fuzz::parseSerial(data, size);
    return 0;
}
