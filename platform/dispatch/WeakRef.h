#pragma once
// Weak references confined to an owner's queue. The owner declares a WeakFactory as its last
// member (so it dies first); WeakRef::post() runs a block with the owner on the owner's queue
// only if the owner is still alive when the block starts there. Liveness is decided on the
// owner's queue, where the owner is also destroyed, so no lock is needed around it.

#include <atomic>
#include <memory>

#include "platform/dispatch/Queue.h"

namespace platform {

namespace detail {
template <class T>
struct WeakControl {
    WeakControl(T* o, Queue q) : owner(o), queue(std::move(q)) {}
    T* owner;
    Queue queue;
    std::atomic<bool> alive{true};
};
}  // namespace detail

template <class T>
class WeakRef {
public:
    WeakRef() = default;

    // Runs `block(owner)` on the owner's queue if the owner is alive then; else drops it.
    void post(common::OnceCallback<void(T&)> block) const {
        if (!control_) return;
        control_->queue.async([control = control_, block = std::move(block)]() mutable {
            if (control->alive.load(std::memory_order_acquire)) std::move(block)(*control->owner);
        });
    }
    // The owner, or null once it died; only meaningful on the owner's queue.
    T* get() const { return control_ && control_->alive.load(std::memory_order_acquire) ? control_->owner : nullptr; }
    explicit operator bool() const { return get() != nullptr; }

private:
    template <class>
    friend class WeakFactory;
    explicit WeakRef(std::shared_ptr<detail::WeakControl<T>> control) : control_(std::move(control)) {}
    std::shared_ptr<detail::WeakControl<T>> control_;
};

template <class T>
class WeakFactory {
public:
    WeakFactory(T* owner, Queue queue)
        : control_(std::make_shared<detail::WeakControl<T>>(owner, std::move(queue))) {}
    WeakFactory(const WeakFactory&) = delete;
    WeakFactory& operator=(const WeakFactory&) = delete;
    ~WeakFactory() { invalidate(); }

    WeakRef<T> get() const { return WeakRef<T>(control_); }
    // Makes every WeakRef handed out so far dead (the owner may keep living).
    void invalidate() {
        control_->alive.store(false, std::memory_order_release);
        control_ = std::make_shared<detail::WeakControl<T>>(control_->owner, control_->queue);
    }

private:
    std::shared_ptr<detail::WeakControl<T>> control_;
};

}  // namespace platform
