#pragma once
// Errors are values: Result<T> holds a T or an Error. Propagate with TRY / TRY_ASSIGN:
//   auto bytes = TRY(readFile(path));         // expression form (statement expression)
//   TRY_ASSIGN(auto plist, decode(bytes));    // declaration form
//   TRY(writeFile(path, bytes));              // Result<void>
// Add context on the way up with `.context("reading schedule")` via withContext().

#include <tl/expected.hpp>

#include "common/core/Error.h"

namespace common {

template <class T>
using Result = tl::expected<T, Error>;

using Unexpected = tl::unexpected<Error>;

inline Unexpected fail(Error e) { return Unexpected(std::move(e)); }
inline Unexpected fail(std::string domain, std::int64_t code, std::string description) {
    return Unexpected(Error(std::move(domain), code, std::move(description)));
}
inline Unexpected fail(PlatformError code, std::string description) {
    return Unexpected(Error(code, std::move(description)));
}

template <class T>
Result<T> withContext(Result<T> r, std::string_view what) {
    if (!r) return Unexpected(r.error().context(what));
    return r;
}

namespace detail {
template <class T>
T takeValue(Result<T>&& r) { return std::move(*r); }
inline void takeValue(Result<void>&&) {}
}  // namespace detail

}  // namespace common

#define WRIST_CONCAT_INNER(a, b) a##b
#define WRIST_CONCAT(a, b) WRIST_CONCAT_INNER(a, b)

// Evaluates a Result; on error returns it from the enclosing function, else yields the value.
#define TRY(expr)                                                            \
    ({                                                                       \
        auto&& wrist_try_r = (expr);                                         \
        if (!wrist_try_r) return ::common::Unexpected(std::move(wrist_try_r).error()); \
        ::common::detail::takeValue(std::move(wrist_try_r));                \
    })

#define TRY_ASSIGN(decl, expr)                                                               \
    auto&& WRIST_CONCAT(wrist_try_, __LINE__) = (expr);                                      \
    if (!WRIST_CONCAT(wrist_try_, __LINE__))                                                 \
        return ::common::Unexpected(std::move(WRIST_CONCAT(wrist_try_, __LINE__)).error()); \
    decl = ::common::detail::takeValue(std::move(WRIST_CONCAT(wrist_try_, __LINE__)))
