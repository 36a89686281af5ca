#include "common/core/Error.h"

#include <cstring>
#include <ostream>

#include "common/core/Errno.h"

namespace common {

Error::Error(const Error& other) = default;
Error::Error(Error&& other) noexcept = default;
Error& Error::operator=(const Error& other) = default;
Error& Error::operator=(Error&& other) noexcept = default;
Error::~Error() = default;

Error::Error(std::string domain, std::int64_t code, Dictionary details)
    : domain_(std::move(domain)), code_(code), details_(std::move(details)) {}

Error::Error(std::string domain, std::int64_t code, std::string description)
    : domain_(std::move(domain)), code_(code) {
    if (!description.empty()) details_.emplace(kLocalizedDescriptionKey, std::move(description));
}

Error::Error(PlatformError code, std::string description)
    : Error(std::string(kPlatformErrorDomain), static_cast<std::int64_t>(code), std::move(description)) {}

Error Error::posix(int linuxErrno, std::string description) {
    if (description.empty()) description = std::strerror(linuxErrno);
    else description += std::string(": ") + std::strerror(linuxErrno);
    return Error(std::string(kPosixErrorDomain), deviceErrno(linuxErrno), std::move(description));
}

std::string Error::localizedDescription() const {
    auto it = details_.find(kLocalizedDescriptionKey);
    if (it != details_.end() && it->second.string()) return *it->second.string();
    return domain_ + " error " + std::to_string(code_);
}

std::optional<std::string> Error::failureReason() const {
    auto it = details_.find(kLocalizedFailureReasonKey);
    if (it != details_.end() && it->second.string()) return *it->second.string();
    return std::nullopt;
}

std::optional<Error> Error::underlying() const {
    auto it = details_.find(kUnderlyingErrorKey);
    if (it == details_.end()) return std::nullopt;
    return fromValue(it->second);
}

Error& Error::setUnderlying(const Error& cause) {
    details_.insert_or_assign(std::string(kUnderlyingErrorKey), cause.toValue());
    return *this;
}

Error& Error::setDetail(std::string key, Value value) {
    details_.insert_or_assign(std::move(key), std::move(value));
    return *this;
}

Error Error::context(std::string_view what) const {
    Error e(domain_, code_, details_);
    e.details_.insert_or_assign(std::string(kLocalizedDescriptionKey), std::string(what) + ": " + localizedDescription());
    e.setUnderlying(*this);
    return e;
}

Value Error::toValue() const {
    Dictionary d;
    d.emplace("Domain", domain_);
    d.emplace("Code", Value::int64(code_));
    if (!details_.empty()) d.emplace("Details", details_);
    return d;
}

std::optional<Error> Error::fromValue(const Value& value) {
    const std::string* domain = value.stringAt("Domain");
    std::optional<std::int64_t> code = value.int64At("Code");
    if (!domain || !code) return std::nullopt;
    Dictionary details;
    if (const Value* d = value.find("Details")) {
        if (!d->dictionary()) return std::nullopt;
        details = *d->dictionary();
    }
    return Error(*domain, *code, std::move(details));
}

std::string Error::description() const {
    return domain_ + " " + std::to_string(code_) + ": " + localizedDescription();
}

void PrintTo(const Error& error, std::ostream* os) { *os << error.description(); }

}  // namespace common
