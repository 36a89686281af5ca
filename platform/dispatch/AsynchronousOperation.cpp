#include "platform/dispatch/AsynchronousOperation.h"

namespace platform {

void AsynchronousOperation::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    observers_.push_back(std::move(observer));
}

void AsynchronousOperation::announce(std::string_view key, bool prior) {
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        observers = observers_;
    }
    for (const Observer& observer : observers) observer(key, prior);
}

}  // namespace platform
