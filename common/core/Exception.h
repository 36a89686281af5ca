#pragma once
// The platform's exception: a name (the kind of failure, e.g. "InvalidArgumentException"), a
// reason and details. Code of this system returns errors as values; exceptions only cross from
// code that raises them (a broken invariant of a caller, a third-party library). guard() is the
// boundary that turns them back into an Error result.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/core/Result.h"

namespace common {

// Detail key of an Error made from an exception: the exception's name.
inline constexpr std::string_view kExceptionNameKey = "ExceptionName";

class PlatformException : public std::exception {
public:
    PlatformException(std::string name, std::string reason, Dictionary details = {});

    const std::string& name() const { return name_; }
    const std::string& reason() const { return reason_; }
    const Dictionary& details() const { return details_; }
    // "<name>: <reason>".
    const char* what() const noexcept override { return what_.c_str(); }
    // The symbols of the call stack where the exception was made (empty unless a recorder is
    // set), and as the logs print them: "(" one per line ")", "()" when there are none.
    const std::vector<std::string>& callStackSymbols() const { return callStackSymbols_; }
    std::string callStackDescription() const;

    // What records the call stack of every exception made from now on (platform/runtime sets
    // it; none: no stacks are kept).
    using CallStackRecorder = std::vector<std::string> (*)();
    static void setCallStackRecorder(CallStackRecorder recorder);

    // An error of kPlatformErrorDomain, code PlatformError::Exception: the details, the reason
    // as description and the name under kExceptionNameKey.
    Error toError() const;

private:
    std::string name_;
    std::string reason_;
    Dictionary details_;
    std::string what_;
    std::vector<std::string> callStackSymbols_;
};

// The call-stack description of a PlatformException; "()" for any other exception.
std::string callStackDescriptionOf(const std::exception& e);

// The name given to exceptions that are not PlatformExceptions.
inline constexpr std::string_view kStandardExceptionName = "StandardException";

namespace detail {
template <class T>
struct ResultOf {
    using type = Result<T>;
};
template <class T>
struct ResultOf<Result<T>> {
    using type = Result<T>;
};
}  // namespace detail

// Runs `f` and answers its result; a PlatformException or std::exception thrown by it becomes
// the error. `f` may return a plain value, void or a Result (which passes through unchanged).
template <class F>
auto guard(F&& f) -> typename detail::ResultOf<std::invoke_result_t<F>>::type {
    using R = std::invoke_result_t<F>;
    try {
        if constexpr (std::is_void_v<R>) {
            std::forward<F>(f)();
            return {};
        } else {
            return std::forward<F>(f)();
        }
    } catch (const PlatformException& e) {
        return fail(e.toError());
    } catch (const std::exception& e) {
        return fail(PlatformException(std::string(kStandardExceptionName), e.what()).toError());
    }
}

}  // namespace common
