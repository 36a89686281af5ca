#pragma once
// An LDAP directory for tests on 127.0.0.1: it answers each connection's simple bind with
// success for its one name and password and invalidCredentials (49) otherwise, then closes.
// One thread serves connections in turn; tests only.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "common/core/Fd.h"
#include "common/core/Result.h"

namespace peers::dav {

class DirectoryServer {
public:
    static common::Result<std::unique_ptr<DirectoryServer>> start(std::string name, std::string password);
    // Stops accepting and waits for the thread.
    ~DirectoryServer();
    DirectoryServer(const DirectoryServer&) = delete;
    DirectoryServer& operator=(const DirectoryServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::size_t binds() const { return binds_; }

private:
    DirectoryServer(common::UniqueFd listener, std::uint16_t port, std::string name, std::string password);
    void serve();

    common::UniqueFd listener_;
    std::uint16_t port_;
    const std::string name_, password_;
    std::atomic<std::size_t> binds_{0};
    std::atomic<int> serving_{-1};  // the connection being served, shut down when stopping
    std::thread thread_;  // last: starts once the rest exists
};

}  // namespace peers::dav
