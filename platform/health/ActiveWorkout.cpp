/*
 * Keeps the workout's owner as the newest record of a feed: the setter appends a record and then
 * posts the notification, and the getter reads only the last record.
 */
#include "platform/health/ActiveWorkout.h"

#include "platform/notify/Notify.h"
#include "platform/simfeed/Feed.h"

namespace platform::health {

namespace {
constexpr std::string_view kFeed = "health-active-workout";
}

common::Result<std::optional<std::string>> activeWorkoutApplicationIdentifier() {
    TRY_ASSIGN(auto records, simfeed::records(kFeed));
    if (records.empty()) return std::optional<std::string>();
    const std::string* owner = records.back().stringAt("Application");
    return owner ? std::optional<std::string>(*owner) : std::nullopt;
}

common::Result<void> setActiveWorkoutApplicationIdentifierForTesting(const std::optional<std::string>& identifier) {
    common::Dictionary record;
    // Without an identifier an empty record is still appended, so it becomes the newest and the
    // getter answers none.
    if (identifier) record["Application"] = *identifier;
    TRY(simfeed::append(kFeed, common::Value(std::move(record))));
    return notify::post(kActiveWorkoutServersDidChangeNotification);
}

}  // namespace platform::health
