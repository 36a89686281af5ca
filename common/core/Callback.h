#pragma once
// Callbacks that say who owns what.
//   OnceCallback<R(Args...)>   move-only, runs at most once (run it as an rvalue).
//   RepeatingCallback<...>     for event handlers that run many times.
//   Completion<T>              a OnceCallback<void(Result<T>)> that, when dropped unrun, runs
//                              itself with a Cancelled error so a waiting peer always hears.

#include <cassert>
#include <functional>
#include <cstddef>
#include <memory>
#include <new>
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
    OnceCallback(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (kInline<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
        } else {
            heap_ = new Fn(std::forward<F>(f));
        }
        ops_ = &kOps<Fn>;
    }

    OnceCallback(OnceCallback&& other) noexcept { take(other); }
    OnceCallback& operator=(OnceCallback&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    ~OnceCallback() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }

    R operator()(Args... args) && {
        assert(ops_ && "OnceCallback run twice or empty");
        // Emptied before the run, as a moved-from callback, and the target freed after it.
        OnceCallback self(std::move(*this));
        return self.ops_->run(self.target(), std::forward<Args>(args)...);
    }

private:
    // Most blocks capture a few pointers or handles: those live inside the callback, so queueing
    // one costs no allocation. Larger ones, or ones that may throw on a move, go to the heap.
    static constexpr std::size_t kInlineSize = 4 * sizeof(void*);
    template <class F>
    static constexpr bool kInline = sizeof(F) <= kInlineSize && alignof(F) <= alignof(std::max_align_t) &&
                                    std::is_nothrow_move_constructible_v<F>;

    struct Ops {
        R (*run)(void* target, Args&&... args);
        // Moves the target of `from` into `to`'s storage (inline targets only).
        void (*move)(OnceCallback& to, OnceCallback& from) noexcept;
        void (*destroy)(OnceCallback& callback) noexcept;
    };
    template <class F>
    static constexpr Ops kOps{
        [](void* target, Args&&... args) -> R { return std::invoke(*static_cast<F*>(target), std::forward<Args>(args)...); },
        [](OnceCallback& to, OnceCallback& from) noexcept {
            if constexpr (kInline<F>) {
                F* source = std::launder(reinterpret_cast<F*>(from.storage_));
                ::new (static_cast<void*>(to.storage_)) F(std::move(*source));
                source->~F();
            } else {
                to.heap_ = std::exchange(from.heap_, nullptr);
            }
        },
        [](OnceCallback& callback) noexcept {
            if constexpr (kInline<F>)
                std::launder(reinterpret_cast<F*>(callback.storage_))->~F();
            else
                delete static_cast<F*>(callback.heap_);
        },
    };

    void* target() { return heap_ ? heap_ : static_cast<void*>(storage_); }
    void take(OnceCallback& other) noexcept {
        if (!other.ops_) return;
        other.ops_->move(*this, other);
        ops_ = std::exchange(other.ops_, nullptr);
    }
    void reset() noexcept {
        if (!ops_) return;
        const Ops* ops = std::exchange(ops_, nullptr);
        ops->destroy(*this);
        heap_ = nullptr;
    }

    const Ops* ops_ = nullptr;
    void* heap_ = nullptr;  // the target, when it does not fit inline
    alignas(std::max_align_t) unsigned char storage_[kInlineSize];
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
