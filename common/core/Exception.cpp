#include "common/core/Exception.h"

#include <atomic>

namespace common {

namespace {
std::atomic<PlatformException::CallStackRecorder> gCallStackRecorder{nullptr};
}

PlatformException::PlatformException(std::string name, std::string reason, Dictionary details)
    : name_(std::move(name)), reason_(std::move(reason)), details_(std::move(details)),
      what_(name_ + ": " + reason_) {
    if (CallStackRecorder record = gCallStackRecorder.load(std::memory_order_acquire)) callStackSymbols_ = record();
}

void PlatformException::setCallStackRecorder(CallStackRecorder recorder) { gCallStackRecorder.store(recorder, std::memory_order_release); }

std::string PlatformException::callStackDescription() const {
    if (callStackSymbols_.empty()) return "()";
    std::string out = "(";
    for (std::size_t i = 0; i < callStackSymbols_.size(); ++i) out += (i ? ",\n    " : "\n    ") + callStackSymbols_[i];
    return out + "\n)";
}

std::string callStackDescriptionOf(const std::exception& e) {
    const auto* platform = dynamic_cast<const PlatformException*>(&e);
    return platform ? platform->callStackDescription() : "()";
}

Error PlatformException::toError() const {
    Error error(std::string(kPlatformErrorDomain), static_cast<std::int64_t>(PlatformError::Exception), details_);
    error.setDetail(std::string(kLocalizedDescriptionKey), reason_);
    error.setDetail(std::string(kExceptionNameKey), name_);
    return error;
}

}  // namespace common
