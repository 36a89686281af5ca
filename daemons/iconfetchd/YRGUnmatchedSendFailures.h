#pragma once
// Send reports that failed before their message was on record. A report arrives on the main
// queue, while the sender records the message (in the request map, or as the pending full sync)
// on its own queue once the send has returned; a report that finds no record is kept here, and
// whichever side takes it from here completes the message. Only the last few are kept: the
// reports of messages never recorded (responses) would otherwise pile up.

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <utility>

#include "common/core/Error.h"
#include "platform/dispatch/SectionLock.h"

namespace iconfetchd {

class YRGUnmatchedSendFailures {
public:
    static constexpr std::size_t kKept = 32;

    void remember(const std::string& identifier, const common::Error& error);
    // The failure kept for `identifier`, removed: at most one caller gets it.
    std::optional<common::Error> take(const std::string& identifier);

private:
    platform::SectionLock lock_;
    std::deque<std::pair<std::string, common::Error>> failures_;
};

}  // namespace iconfetchd
