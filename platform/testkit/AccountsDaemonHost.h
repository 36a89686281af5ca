#pragma once
// The accounts daemon as its data-class owner bundles meet it, for tests: a process of its own
// (wrist-accounts-daemon-host) that loads an owner bundle from the device root, creates its
// principal class once and keeps it, and asks it what the test says about accounts of the
// account store (platform/accounts), passing each account's children as the store lists them.
// Its log, every level, goes to logPath() ("<root>/accounts-daemon-host.log"). Ending the
// object kills the process, so a failing test leaves none behind.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/core/Result.h"
#include "platform/accounts/DataclassOwner.h"

namespace platform::testkit {

class LineProcess;

class AccountsDaemonHost {
public:
    enum class Question { Adding, Enabling, Disabling, Deleting };

    // Started once the bundle's principal class exists and adopts the owner protocol.
    static common::Result<std::unique_ptr<AccountsDaemonHost>> start(std::string bundleDevicePath);
    ~AccountsDaemonHost();
    AccountsDaemonHost(const AccountsDaemonHost&) = delete;
    AccountsDaemonHost& operator=(const AccountsDaemonHost&) = delete;

    std::filesystem::path logPath() const;
    // The owner's data classes.
    common::Result<std::vector<std::string>> dataclasses();
    // The owner's answer about the stored account; none when it offers nothing.
    common::Result<std::optional<std::vector<accounts::DataclassAction>>> actions(Question question, const std::string& accountIdentifier,
                                                                                  const std::string& dataclass);
    // Has the owner carry out an action for the stored account; its result.
    common::Result<bool> perform(accounts::DataclassAction action, const std::string& accountIdentifier, const std::string& dataclass);

private:
    AccountsDaemonHost() = default;
    common::Result<common::Value> call(const common::Value& request);

    std::unique_ptr<LineProcess> process_;
};

}  // namespace platform::testkit
