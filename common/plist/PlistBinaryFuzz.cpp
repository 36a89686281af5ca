// libFuzzer target for the binary property-list reader; see fuzz/FuzzChecks.h for what it checks.

#include <cstdio>
#include <cstdlib>

#include "common/plist/fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem = common::plist::fuzz::checkBinaryInput({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
