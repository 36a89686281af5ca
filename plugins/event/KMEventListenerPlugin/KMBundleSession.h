#pragma once
// One version of one app, as the app-usage listener follows it: its process state and the
// usage counters and analytics events its transitions make, its store metadata, the events
// recorded for the session log, and its three serial forms (the bundle log's record array, the
// session log's info dictionary, the daily report's basic info). Lives on the listener's
// session queue; not thread-safe.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KMSessionEvent.h"
#include "common/value/Value.h"
#include "platform/appregistry/ApplicationProxy.h"

namespace kmevents {

struct ApplicationState {
    std::uint32_t state = 1;  // an app state value; a new session is terminated
    double abs_time = 0;      // monotonic seconds of the last recorded transition
    std::int32_t arch = 0;
    std::array<std::uint8_t, 16> uuid{};  // the executable image's, zero until known
};

// "yyyy-MM-dd'T'HH':'mm':'ssZZ" in local time, of wall-clock seconds since 1970.
std::string formatSessionDate(std::int64_t unixSeconds);

class KMBundleSession {
public:
    // A session of `bundleID`; `proxy` is the app's registry record when there is one, and
    // `viaRegistry` says whether the app came to notice through the registry or by activity.
    KMBundleSession(std::string bundleID, bool isExtension, const std::optional<platform::appregistry::ApplicationProxy>& proxy,
                    bool viaRegistry);
    // A session rebuilt from a bundle-log record array; null when `record` is not an array.
    static std::shared_ptr<KMBundleSession> fromRecordArray(const common::Value& record);

    void refreshWithAppProxy(const platform::appregistry::ApplicationProxy& proxy);

    // A change of the app process's state at monotonic seconds `t`: counters, analytics events.
    void updateState(std::uint32_t newState, double t, pid_t pid);
    // Marks the session active since the last check; no event is stored.
    void addEvent(std::uint32_t code, std::uint32_t duration, std::uint32_t at);
    void appendEvent(const KMSessionEvent& event) { events_.push_back(event); }
    std::size_t eventCount() const { return events_.size(); }
    void purgeEvents() { events_.clear(); }

    bool isSameVersion(const KMBundleSession* other) const;
    std::string versionKey() const;
    std::string description() const;

    // Null when the session has no bundle identifier.
    common::Value recordArray() const;
    // The session log's entry; empties the event list.
    common::Value getInfo();
    // The daily report's entry when the session was active since the last call, else null;
    // clears the mark either way.
    common::Value copyBasicInfoSinceLastCheck();

    std::uint32_t key() const { return key_; }
    bool is_beta() const { return isBeta_; }
    bool is3rdParty() const { return is3rdParty_; }
    bool isExtension() const { return isExtension_; }
    bool activeSinceLastCheck() const { return activeSinceLastCheck_; }
    const ApplicationState& appstate() const { return appstate_; }
    const std::string& bundleID() const { return bundleID_; }
    const std::optional<std::string>& bundleVers() const { return bundleVers_; }
    const std::optional<std::string>& shortVers() const { return shortVers_; }
    const std::optional<common::Uuid>& vendorID() const { return vendorID_; }
    const std::optional<std::int64_t>& corrickID() const { return corrickID_; }
    const std::optional<std::string>& cohort() const { return cohort_; }
    const std::optional<std::int64_t>& storeFront() const { return storeFront_; }
    const std::vector<KMSessionEvent>& events() const { return events_; }

private:
    KMBundleSession() = default;

    ApplicationState appstate_;
    std::vector<KMSessionEvent> events_;
    bool isExtension_ = false;
    bool activeSinceLastCheck_ = false;
    std::uint32_t key_ = 0;
    bool isBeta_ = false;
    bool is3rdParty_ = false;
    std::string bundleID_;
    std::optional<std::string> bundleVers_;
    std::optional<std::string> shortVers_;
    std::optional<common::Uuid> vendorID_;
    std::optional<std::int64_t> corrickID_;
    std::optional<std::string> cohort_;
    std::optional<std::int64_t> storeFront_;
};

}  // namespace kmevents
