#include "common/core/Exception.h"

namespace common {

PlatformException::PlatformException(std::string name, std::string reason, Dictionary details)
    : name_(std::move(name)), reason_(std::move(reason)), details_(std::move(details)),
      what_(name_ + ": " + reason_) {}

Error PlatformException::toError() const {
    Error error(std::string(kPlatformErrorDomain), static_cast<std::int64_t>(PlatformError::Exception), details_);
    error.setDetail(std::string(kLocalizedDescriptionKey), reason_);
    error.setDetail(std::string(kExceptionNameKey), name_);
    return error;
}

}  // namespace common
