/*
 * Reads the intents feed back for tests, splitting one stream of entries by their "action" into
 * donated interactions and deleted identifier lists. A feed that cannot be read is returned as an
 * error, and entries of another shape are passed over.
 */
#include "platform/intents/IntentsTesting.h"

#include "platform/intents/Intents.h"
#include "platform/simfeed/Feed.h"

namespace platform::intents::testing {

common::Result<std::vector<common::Value>> donations() {
    std::vector<common::Value> out;
    for (const common::Value& entry : TRY(simfeed::records(kIntentsFeed)))
        if (const std::string* action = entry.stringAt("action"); action && *action == "donate")
            if (const common::Value* interaction = entry.find("interaction")) out.push_back(*interaction);
    return out;
}

common::Result<std::vector<std::vector<std::string>>> deletions() {
    std::vector<std::vector<std::string>> out;
    for (const common::Value& entry : TRY(simfeed::records(kIntentsFeed))) {
        const std::string* action = entry.stringAt("action");
        const common::Array* ids = entry.arrayAt("identifiers");
        // Skips donations, and also a delete entry without an identifier array.
        if (!action || *action != "delete" || !ids) continue;
        std::vector<std::string> list;
        for (const common::Value& id : *ids)
            if (id.string()) list.push_back(*id.string());
        // Added even when the list is empty, so the result keeps one element for each deletion.
        out.push_back(std::move(list));
    }
    return out;
}

}  // namespace platform::intents::testing
