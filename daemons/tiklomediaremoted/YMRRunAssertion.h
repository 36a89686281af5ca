#pragma once
// Keeps the daemon from being ended as idle while a piece of work is in hand: each assertion
// holds one transaction from creation to destruction.

#include <memory>
#include <string>

#include "platform/ipc/Transaction.h"

namespace tiklomediaremoted {

class YMRRunAssertion {
public:
    static std::unique_ptr<YMRRunAssertion> runAssertionWithName(std::string name);
    explicit YMRRunAssertion(std::string name);
    ~YMRRunAssertion();
    YMRRunAssertion(const YMRRunAssertion&) = delete;
    YMRRunAssertion& operator=(const YMRRunAssertion&) = delete;

    const std::string& name() const { return name_; }
    // "<YMRRunAssertion 0x... 'name'>"
    std::string description() const;

private:
    const std::string name_;
    platform::ipc::ScopedTransaction transaction_;
};

}  // namespace tiklomediaremoted
