#include "platform/shell/ActiveComplications.h"

#include "platform/dispatch/Queue.h"
#include "platform/shell/ShellFeeds.h"
#include "platform/simfeed/Feed.h"

namespace platform::shell {

void ActiveComplications::activeComplicationsWithCompletion(common::OnceCallback<void(std::vector<std::string>)> completion) {
    auto records = simfeed::records(detail::kComplicationsFeed);
    std::vector<std::string> list;
    if (records && !records->empty()) {
        const common::Array* items = records->back().arrayAt("complications");
        if (!items) return;  // the host does not answer
        for (const common::Value& item : *items)
            if (const std::string* identifier = item.string()) list.push_back(*identifier);
    }
    Queue::global(QualityOfService::Utility).async([completion = std::move(completion), list = std::move(list)]() mutable {
        std::move(completion)(std::move(list));
    });
}

}  // namespace platform::shell
