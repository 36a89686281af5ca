/*
 * Passes a reason and a fixed exception code to two functions looked up by name in a library
 * opened at run time. Both public methods go through one table of function pointers, filled on
 * first use and kept for the process.
 */
#include "daemons/contactferryd/toolkit/CrashSynthesizer.h"

#include <unistd.h>

#include <cstdint>

#include "common/core/RuntimeLibrary.h"

namespace contactferryd::toolkit {

namespace {

using WriteStackshotReport = void(const char* reason, std::uint64_t exceptionCode);
using SimulateCrash = void(pid_t pid, std::uint64_t exceptionCode, const char* reason);

// The defaults do nothing, so callers can call either pointer without a null check.
struct EntryPoints {
    WriteStackshotReport* writeStackshot = [](const char*, std::uint64_t) {};
    SimulateCrash* simulateCrash = [](pid_t, std::uint64_t, const char*) {};
};

// Looked up once per process; the library stays loaded for it.
const EntryPoints& entryPoints() {
    // A failed open is kept as well: a library installed after the first call is not picked up by
    // this process.
    static const EntryPoints points = [] {
        EntryPoints found;
        static const std::optional<common::RuntimeLibrary> library = common::RuntimeLibrary::open(kCrashReportLibrary);
        if (!library) return found;
        // Each name is looked up on its own, so a library with only one of them still serves that
        // one.
        if (auto* f = library->entryPoint<WriteStackshotReport>("WriteStackshotReport")) found.writeStackshot = f;
        if (auto* f = library->entryPoint<SimulateCrash>("SimulateCrash")) found.simulateCrash = f;
        return found;
    }();
    return points;
}

}  // namespace

void NDTCrashSynthesizer::writeStackshot(const std::string& reason) { entryPoints().writeStackshot(reason.c_str(), kSynthesizedExceptionCode); }

void NDTCrashSynthesizer::writeCrashReport(const std::string& reason) {
    entryPoints().simulateCrash(getpid(), kSynthesizedExceptionCode, reason.c_str());
}

}  // namespace contactferryd::toolkit
