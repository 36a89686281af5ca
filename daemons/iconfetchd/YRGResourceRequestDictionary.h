#pragma once
// The outstanding icon requests by message identifier, for use from several queues: reads run
// synchronously on a concurrent queue, writes as barriers on it, so reads run together and
// never with a write.

#include <map>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"

namespace iconfetchd {

class YRGResourceRequest;

class YRGResourceRequestDictionary {
public:
    YRGResourceRequestDictionary();

    std::shared_ptr<YRGResourceRequest> objectForKey(const std::string& key) const;
    void setObject(std::shared_ptr<YRGResourceRequest> request, const std::string& key);
    void removeObjectForKey(const std::string& key);

private:
    platform::Queue queue_;
    std::map<std::string, std::shared_ptr<YRGResourceRequest>> dictionary_;
};

}  // namespace iconfetchd
