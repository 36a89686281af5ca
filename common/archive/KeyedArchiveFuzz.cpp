// libFuzzer target for the keyed-archive decoder; see fuzz/FuzzChecks.h for what it checks.

#include <cstdio>
#include <cstdlib>

#include "common/archive/fuzz/FuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string problem = common::archive::fuzz::checkInput({data, size});
    if (!problem.empty()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        std::abort();
    }
    return 0;
}
