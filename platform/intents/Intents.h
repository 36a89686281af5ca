#pragma once
// The intents framework's side that call apps and the call-history sync helper use: audio-call
// interactions donated to the system and deleted again by identifier. A recording stand-in:
// every donation and deletion is appended to the record feed "intents" (platform/simfeed),
// which tests read back from any process (IntentsTesting.h). Completions run on the
// framework's own queue.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/core/Callback.h"
#include "common/core/Error.h"
#include "common/value/Value.h"

namespace platform::intents {

inline constexpr std::string_view kIntentsFeed = "intents";

enum class PersonHandleType : int { Unknown = 0, EmailAddress = 1, PhoneNumber = 2 };

struct PersonHandle {
    std::string value;
    PersonHandleType type = PersonHandleType::Unknown;
    std::optional<std::string> label;
};

struct Person {
    PersonHandle handle;
    // From the contact the person was made from, when there is one.
    std::optional<std::string> contactIdentifier;
    std::optional<std::string> displayName;
};

struct StartAudioCallIntent {
    int destinationType = 0;
    std::vector<Person> contacts;
    int preferredCallProvider = 0;
    int ttyType = 0;
    std::string launchId;
    std::string extensionBundleId;
};

struct DateInterval {
    double start = 0;  // seconds since 1970
    double duration = 0;
};

struct Interaction {
    StartAudioCallIntent intent;
    int direction = 0;  // 0 unspecified, 1 outgoing, 2 incoming
    int intentHandlingStatus = 0;
    std::string identifier;
    std::optional<DateInterval> dateInterval;

    common::Value toValue() const;
};

// The person-handle label for a contacts label: "home", "work", "mobile", "main", "other",
// "homeFax", "workFax", "pager"; any other label is kept as it is; none for no label.
std::optional<std::string> personHandleLabelForLabeledValue(const std::optional<std::string>& contactsLabel);

using Completion = common::OnceCallback<void(std::optional<common::Error>)>;
void donate(const Interaction& interaction, Completion completion);
void deleteInteractions(const std::vector<std::string>& identifiers, Completion completion);

}  // namespace platform::intents
