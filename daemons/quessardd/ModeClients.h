#pragma once
// The system-mode clients: one per stream client, the diagnostic-flags bits they need, and the
// aggregate of their filters posted for every logging process. Everything runs on one serial
// queue; callers wait for it.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"

namespace quessardd {

struct StreamClient;
class KernelStream;

class ModeClients {
public:
    // Clears a streaming bit left by an earlier run, removes a stale posted filter and keeps
    // the flags word as the base flags.
    void start();
    // The kernel stream the first client opens and the last closes.
    void setKernelStream(KernelStream* kernel) { kernel_ = kernel; }
    void add(const std::shared_ptr<StreamClient>& client, std::uint32_t mode);
    void remove(const std::shared_ptr<StreamClient>& client);

    // The posted filter's device path.
    static std::string postedFilterPath();

private:
    struct Record {
        std::shared_ptr<StreamClient> client;
        std::uint32_t mode = 0;
        pid_t pid = 0;
        std::string name;
    };
    void merge(const Record& record);
    void post();
    static void setDiagnosticFlags(std::uint32_t word);

    platform::Queue queue_ = platform::Queue::serial("com.tamsor.quessardd.mode_clients");
    std::vector<Record> records_;
    common::Dictionary aggregate_;
    std::uint32_t baseFlags_ = 0;
    KernelStream* kernel_ = nullptr;
};

}  // namespace quessardd
