// The find-me tool of the companion-separation framework, as tests meet it: it records that it
// started, runs while the controls hold it (Controls::holdFindMe, read every 20 ms, a minute at
// most) and records that it ended.

#include <chrono>
#include <thread>

#include "platform/separation/SeparationRecord.h"

int main() {
    namespace separation = platform::separation;
    (void)separation::record(separation::kEventFindMe, {{"Phase", common::Value("Started")}});
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (separation::Controls::current().holdFindMe && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    (void)separation::record(separation::kEventFindMe, {{"Phase", common::Value("Ended")}});
    return 0;
}
