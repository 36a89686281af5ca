#pragma once
// The helper's interaction manager: donates an audio-call interaction for a call, each remote
// participant resolved against the contacts store, and deletes interactions by call id.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/callhistory/CHTransaction.h"
#include "platform/callhistory/Loggers.h"
#include "platform/contacts/Contact.h"
#include "platform/intents/Intents.h"

namespace platform::contacts {
class ContactStore;
}

namespace calllogferry {

inline constexpr std::string_view kCallLaunchIdentifier = "com.tamsor.DaRudaZeviviz";
inline constexpr std::string_view kCallIntentExtension = "com.tamsor.TelephonyUtilities.PhoneIntentHandler";

class CHInteraction : public platform::callhistory::InteractionProtocol, public platform::callhistory::CHLogger {
public:
    CHInteraction();
    ~CHInteraction() override;

    void donateDialmereInteractionWithCall(const platform::callhistory::CHRecentCall& call) override;
    void deleteInteractionWithCall(const std::optional<std::string>& uniqueId) override;
    void deleteInteractionWithCalls(const std::vector<std::string>& uniqueIds) override;

    // The person handle of a call handle, labelled from the contact's matching entry (the last).
    static platform::intents::PersonHandle personHandle(const platform::callhistory::CHHandle& handle,
                                                        const platform::contacts::Contact* contact);

private:
    platform::intents::Person personFor(const platform::callhistory::CHHandle& handle);
    std::unique_ptr<platform::contacts::ContactStore> contacts_;
};

}  // namespace calllogferry
