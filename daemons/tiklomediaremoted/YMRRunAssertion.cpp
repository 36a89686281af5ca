/*
 * Writes one log line when an assertion is built and another when it is destroyed, so the pair
 * brackets the work that the assertion covers.
 */
#include "daemons/tiklomediaremoted/YMRRunAssertion.h"

#include <cstdio>

#include "daemons/tiklomediaremoted/YMRDLog.h"

namespace tiklomediaremoted {

std::unique_ptr<YMRRunAssertion> YMRRunAssertion::runAssertionWithName(std::string name) {
    return std::make_unique<YMRRunAssertion>(std::move(name));
}

YMRRunAssertion::YMRRunAssertion(std::string name) : name_(std::move(name)) {
    kYMRDLog.log("Starting transaction %{public}@.", name_);
}

// This body runs before the members are destroyed, so the transaction is still held while the line
// is written.
YMRRunAssertion::~YMRRunAssertion() { kYMRDLog.log("Ending transaction %{public}@.", name_); }

std::string YMRRunAssertion::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<YMRRunAssertion " + std::string(address) + " '" + name_ + "'>";
}

}  // namespace tiklomediaremoted
