// A logging process for the tests and benchmarks: registers with the log daemon, writes
// records, and either waits until the daemon drained them or ends without flushing.
//
//   scrivd-test-client STREAM COUNT SIZE [unflushed]
//
// Prints "drained <bytes> <seconds from the first record to the daemon's answer>" (or "exiting") and ends with status 0; 1 when it could not register.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/firehose/FirehoseClient.h"

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const auto stream = static_cast<platform::firehose::Stream>(std::atoi(argv[1]));
    const long count = std::atol(argv[2]);
    const std::size_t size = static_cast<std::size_t>(std::atol(argv[3]));
    const bool unflushed = argc > 4 && std::string(argv[4]) == "unflushed";
    auto client = platform::firehose::FirehoseClient::connect();
    if (!client) {
        std::fprintf(stderr, "cannot register: %s\n", client.error().localizedDescription().c_str());
        return 1;
    }
    std::vector<std::uint8_t> data(size);
    std::uint32_t x = static_cast<std::uint32_t>(::getpid()) * 2654435761u;
    for (auto& b : data) b = static_cast<std::uint8_t>((x ^= x << 13, x ^= x >> 17, x ^= x << 5));
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < count; ++i) {
        std::memcpy(data.data(), &i, std::min(sizeof i, data.size()));
        (*client)->write(stream, platform::firehose::kNamespaceLog, 2, platform::firehose::kLocationMainExecutable, 0, data);
    }
    if (unflushed) {
        std::printf("exiting\n");
        std::fflush(stdout);
        _exit(0);
    }
    const bool drained = (*client)->pushAndWait();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %zu %.6f\n", drained ? "drained" : "not-drained", static_cast<std::size_t>(count) * size, seconds);
    return drained ? 0 : 3;
}
