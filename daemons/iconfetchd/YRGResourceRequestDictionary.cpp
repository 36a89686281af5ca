/*
 * Maps message identifiers to requests behind one queue; each method blocks its caller until its
 * block has run, which is why the blocks can capture locals by reference.
 */
#include "daemons/iconfetchd/YRGResourceRequestDictionary.h"

namespace iconfetchd {

YRGResourceRequestDictionary::YRGResourceRequestDictionary()
    : queue_(platform::Queue::concurrent("com.tamsor.tikloresourcegrabber.requests")) {}

std::shared_ptr<YRGResourceRequest> YRGResourceRequestDictionary::objectForKey(const std::string& key) const {
    std::shared_ptr<YRGResourceRequest> found;
    queue_.sync([&] {
        // The copied shared_ptr keeps the request alive for the caller even if another thread
        // removes the entry right afterwards.
        auto entry = dictionary_.find(key);
        if (entry != dictionary_.end()) found = entry->second;
    });
    return found;
}

void YRGResourceRequestDictionary::setObject(std::shared_ptr<YRGResourceRequest> request, const std::string& key) {
    // A request already held under the key is replaced.
    queue_.barrierSync([&] { dictionary_[key] = std::move(request); });
}

void YRGResourceRequestDictionary::removeObjectForKey(const std::string& key) {
    // The entry is released after the barrier, outside the queue.
    std::shared_ptr<YRGResourceRequest> removed;
    queue_.barrierSync([&] {
        auto entry = dictionary_.find(key);
        if (entry == dictionary_.end()) return;
        removed = std::move(entry->second);
        dictionary_.erase(entry);
    });
}

}  // namespace iconfetchd
