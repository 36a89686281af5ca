#pragma once
// A child process driven by lines: the test writes to its standard input and reads its standard
// output line by line, with a deadline. Started as a job would be: with entitlements recorded
// for it as the launcher records a job's before it may speak, and told "go" once they are;
// as another user when asked.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/value/Value.h"

namespace platform::testkit {

class LineProcess {
public:
    // Null when it cannot start. With `user`, the child runs as that user and group (tests run
    // as root; the wearer's apps as mobile).
    static std::unique_ptr<LineProcess> spawn(std::vector<std::string> args, const common::Dictionary& entitlements,
                                              std::optional<std::pair<uid_t, gid_t>> user = std::nullopt);
    // Kills and reaps the process, and forgets its entitlements.
    ~LineProcess();
    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    pid_t pid() const { return pid_; }
    void send(const std::string& line);
    // The next line, waiting at most `timeout`.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Reads up to the first line starting with `prefix` and returns it; none on timeout.
    std::optional<std::string> expect(const std::string& prefix);

private:
    LineProcess() = default;
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    std::uint64_t uniqueId_ = 0;
    std::string buffer_;
};

}  // namespace platform::testkit
