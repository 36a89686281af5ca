/*
 * Appends each log line to a shared feed as a dictionary and reads those records back as typed
 * lines, with one level-name table serving both directions.
 */
#include "platform/regionallog/RegionalLog.h"

#include "common/log/Log.h"
#include "common/value/Value.h"
#include "platform/simfeed/Feed.h"

namespace platform::regionallog {

namespace {

const common::Log kRegionalLog{"com.tamsor.regionallog", "writer"};

// Indexed by the numeric value of Level, so the order must match the enum: Level::Info is 1 and
// gives "info".
constexpr std::string_view kLevelNames[] = {"debug", "info", "default", "error"};

}  // namespace

void RegionalLogger::write(Level level, std::string_view message) const {
    common::Value line(common::Dictionary{});
    line.set("logger", name_);
    line.set("level", kLevelNames[static_cast<int>(level)]);
    line.set("message", message);
    if (auto appended = simfeed::append(kRegionalLogFeed, line); !appended)
        kRegionalLog.error("Could not write a line of %{public}s: %@", name_, appended.error());
}

common::Result<std::vector<Line>> recordedLines(std::string_view logger) {
    std::vector<Line> out;
    for (const common::Value& record : TRY(simfeed::records(kRegionalLogFeed))) {
        const std::string* name = record.stringAt("logger");
        const std::string* level = record.stringAt("level");
        const std::string* message = record.stringAt("message");
        // Records lacking any of the three strings are skipped, not reported; an empty logger name
        // matches every logger.
        if (!name || !level || !message || (!logger.empty() && *name != logger)) continue;
        // A level name outside the table leaves the line at Default.
        Line line{*name, Level::Default, *message};
        for (int i = 0; i < 4; ++i)
            if (*level == kLevelNames[i]) line.level = static_cast<Level>(i);
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace platform::regionallog
