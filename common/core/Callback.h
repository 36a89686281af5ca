#pragma once
// Callbacks that say who owns what.
//   OnceCallback<R(Args...)>   move-only, runs at most once (run it as an rvalue).
//   RepeatingCallback<...>     for event handlers that run many times.
//   Completion<T>              a OnceCallback<void(Result<T>)> that, when dropped unrun, runs
//                              itself with a Cancelled error so a waiting peer always hears.

#include <cassert>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "common/core/Result.h"

namespace common {

template <class Signature>
class OnceCallback;

template <class R, class... Args>
class OnceCallback<R(Args...)> {
public:
    OnceCallback() = default;
    OnceCallback(std::nullptr_t) {}
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, OnceCallback> &&
                                                std::is_invocable_r_v<R, F&, Args...>>>
    OnceCallback(F&& f) : impl_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

    OnceCallback(OnceCallback&&) noexcept = default;
    OnceCallback& operator=(OnceCallback&&) noexcept = default;

    explicit operator bool() const { return impl_ != nullptr; }

    R operator()(Args... args) && {
        assert(impl_ && "OnceCallback run twice or empty");
        auto impl = std::move(impl_);
        return impl->run(std::forward<Args>(args)...);
    }

private:
    struct Concept {
        virtual ~Concept() = default;
        virtual R run(Args... args) = 0;
    };
    template <class F>
    struct Model final : Concept {
        explicit Model(F f) : f_(std::move(f)) {}
        R run(Args... args) override { return std::invoke(f_, std::forward<Args>(args)...); }
        F f_;
    };
    std::unique_ptr<Concept> impl_;
};

template <class Signature>
using RepeatingCallback = std::function<Signature>;

template <class T>
class Completion {
public:
    Completion() = default;
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Completion> &&
                                                std::is_invocable_v<F&, Result<T>>>>
    Completion(F&& f) : cb_(std::forward<F>(f)) {}
    Completion(Completion&&) noexcept = default;
    Completion& operator=(Completion&& other) noexcept {
        if (this != &other) {
            cancel();
            cb_ = std::move(other.cb_);
        }
        return *this;
    }
    ~Completion() { cancel(); }

    explicit operator bool() const { return static_cast<bool>(cb_); }

    void operator()(Result<T> result) && {
        auto cb = std::move(cb_);
        if (cb) std::move(cb)(std::move(result));
    }

private:
    void cancel() {
        if (cb_) {
            auto cb = std::move(cb_);
            std::move(cb)(Unexpected(Error(PlatformError::Cancelled, "the operation was abandoned")));
        }
    }
    OnceCallback<void(Result<T>)> cb_;
};

}  // namespace common
