#include "common/core/CommandLine.h"

#include <cstdio>
#include <cstring>

namespace common::cli {

namespace {

void print(std::FILE* stream, std::string_view usage) {
    std::fwrite(usage.data(), 1, usage.size(), stream);
    if (!usage.empty() && usage.back() != '\n') std::fputc('\n', stream);
}

}  // namespace

bool wantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) return false;
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
    }
    return false;
}

int printHelp(std::string_view usage) {
    print(stdout, usage);
    return 0;
}

int usageError(std::string_view usage) {
    print(stderr, usage);
    return kUsageError;
}

}  // namespace common::cli
