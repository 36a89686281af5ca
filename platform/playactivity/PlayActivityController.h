#pragma once
// The store services framework's play-activity controller: the events recorded on this device,
// in order, with a revision (the number of events recorded so far) and a revision-version
// token (made with the store), and the revision each endpoint was last brought up to. Kept in
// one SQLite file shared by every process ("/var/mobile/Library/PlayActivity/PlayActivity.sqlitedb").
// Completions run on the controller's own serial queue, one at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Result.h"
#include "platform/playactivity/PlayActivityEvent.h"

namespace platform::playactivity {

inline constexpr std::string_view kEndpointIdentifierPairedDevice = "PairedDevice";
inline constexpr std::string_view kPlayActivityErrorDomain = "com.tamsor.platform.playactivity.ErrorDomain";

struct RevisionInformation {
    std::uint64_t revision = 0;
    std::string revisionVersionToken;
};

class PlayActivityController {
public:
    explicit PlayActivityController(int writingStyle);
    ~PlayActivityController();
    PlayActivityController(const PlayActivityController&) = delete;
    PlayActivityController& operator=(const PlayActivityController&) = delete;

    // "<PlayActivityController: 0x…; writing style N>", as logs name it.
    std::string description() const;

    void getRevisionInformation(std::function<void(RevisionInformation, std::optional<common::Error>)> completion);
    // All of them or none.
    void recordPlayActivityEvents(std::vector<PlayActivityEvent> events, std::function<void(std::optional<common::Error>)> completion);
    void setCurrentRevision(std::uint64_t revision, std::string revisionVersionToken, std::string endpointIdentifier,
                            std::function<void(std::optional<common::Error>)> completion);

    // For tests: every event recorded, oldest first; an endpoint's stored revision; and the next
    // `count` recordings of any process failing.
    static common::Result<std::vector<PlayActivityEvent>> recordedEvents();
    static common::Result<std::optional<RevisionInformation>> endpointRevision(std::string_view endpointIdentifier);
    static common::Result<void> failNextRecordings(std::int64_t count);

private:
    struct State;
    int writingStyle_;
    std::shared_ptr<State> state_;
};

}  // namespace platform::playactivity
