#pragma once
// Many hosts at once: opens a number of host connections to one socket (the multiplexer's, or
// any host-link listener) and sends the same request over each, one after another, every
// connection with a request in flight at the same time. One thread drives them all.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "common/value/Value.h"

namespace peers::host {

struct LoadReport {
    std::size_t answered = 0;  // replies holding "Value"
    std::size_t failed = 0;    // error replies, dropped connections, requests never answered
    std::string firstFailure;
    double seconds = 0;               // from the first request sent to the last reply
    std::vector<double> latencies;    // seconds from each request to its reply, answered ones
};

struct LoadOptions {
    std::size_t connections = 1;
    std::size_t requestsPerConnection = 1;
    // Requests still unanswered when it has passed count as failed.
    std::chrono::seconds limit{120};
};

common::Result<LoadReport> runConcurrentRequests(const std::filesystem::path& socket, const common::Value& request,
                                                 const LoadOptions& options);

// The value below which `fraction` of the sorted samples fall.
double percentile(std::vector<double> samples, double fraction);

}  // namespace peers::host
