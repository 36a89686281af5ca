#pragma once
// Send reports that failed before their message was on record. A report arrives on the main
// queue, while the sender records the message (in the request map, or as the pending full sync)
// on its own queue once the send has returned; a report that finds no record is kept here, and
// whichever side takes it from here completes the message. A failure is kept only while some
// send is in flight (between its start and its recording), and every kept one goes once no
// send is: the reports of messages never recorded (responses) cannot pile up, and none is ever
// trimmed away while its sender may still come for it.

#include <cstddef>
#include <map>
#include <optional>
#include <string>

#include "common/core/Error.h"
#include "platform/dispatch/SectionLock.h"

namespace iconfetchd {

class YRGUnmatchedSendFailures {
public:
    // Held by a sender from before its send until it has recorded the message and taken its
    // failure (or knows there is nothing to record).
    class SendInFlight {
    public:
        explicit SendInFlight(YRGUnmatchedSendFailures& failures);
        ~SendInFlight();
        SendInFlight(const SendInFlight&) = delete;
        SendInFlight& operator=(const SendInFlight&) = delete;

    private:
        YRGUnmatchedSendFailures& failures_;
    };

    // Kept while a send is in flight; true when kept. The first failure of a message stands.
    bool remember(const std::string& identifier, const common::Error& error);
    // The failure kept for `identifier`, removed: at most one caller gets it.
    std::optional<common::Error> take(const std::string& identifier);

private:
    platform::SectionLock lock_;
    std::size_t sendsInFlight_ = 0;
    std::map<std::string, common::Error> failures_;
};

}  // namespace iconfetchd
