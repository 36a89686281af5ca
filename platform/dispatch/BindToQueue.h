#pragma once
// bindToQueue(queue, cb): a callback that, wherever it is run, runs `cb` on `queue` with the
// same arguments (moved). Used to hand completions to code that runs on other queues.

#include <tuple>
#include <utility>

#include "platform/dispatch/Queue.h"

namespace platform {

template <class... Args>
common::OnceCallback<void(Args...)> bindToQueue(Queue queue, common::OnceCallback<void(Args...)> cb) {
    return [queue = std::move(queue), cb = std::move(cb)](Args... args) mutable {
        queue.async([cb = std::move(cb), args = std::make_tuple(std::move(args)...)]() mutable {
            std::apply([&](auto&&... a) { std::move(cb)(std::move(a)...); }, std::move(args));
        });
    };
}

template <class... Args>
common::RepeatingCallback<void(Args...)> bindToQueue(Queue queue, common::RepeatingCallback<void(Args...)> cb) {
    return [queue = std::move(queue), cb = std::move(cb)](Args... args) {
        queue.async([cb, args = std::make_tuple(std::move(args)...)]() mutable { std::apply(cb, std::move(args)); });
    };
}

template <class T>
common::Completion<T> bindToQueue(Queue queue, common::Completion<T> done) {
    return [queue = std::move(queue), done = std::move(done)](common::Result<T> result) mutable {
        queue.async([done = std::move(done), result = std::move(result)]() mutable {
            std::move(done)(std::move(result));
        });
    };
}

}  // namespace platform
