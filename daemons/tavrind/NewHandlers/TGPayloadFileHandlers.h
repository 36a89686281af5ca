#pragma once
// The home-screen layout and notification-settings payloads' handlers: each writes one file
// that another part of the system reads, in the system's or the user's place by the profile's
// installation type. Only one such payload of a kind can be installed per installation type.

#include <string_view>

#include "daemons/tavrind/NewHandlers/TGNewPayloadHandler.h"

namespace tavrind {

// What tells the two kinds apart.
struct PayloadFileKind {
    const char* systemPath;
    const char* userPath;
    std::string_view contentKey;  // the payload's entry that becomes the file
    std::string_view errorDomain;
    std::int64_t errorCode;
    std::string_view errorKey;
    const char* failureLog;  // "Cannot install ... “%@”. Error: %@"
    std::string_view changedNotification;
};

class TGPayloadFileHandler : public TGNewPayloadHandler {
public:
    TGPayloadFileHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner, const PayloadFileKind& kind)
        : TGNewPayloadHandler(std::move(payload), std::move(owner)), kind_(kind) {}

    common::Result<void> installWithInstaller(TGInstaller& installer, const common::Dictionary& options, const InteractionClientRef& client) override;
    void remove() override;
    void setAside() override;
    void unsetAside() override;
    // The file of the profile's installation type.
    const char* filePath() const;

private:
    void writeContent(const char* path) const;

    const PayloadFileKind& kind_;
};

class TGHomeScreenLayoutPayloadHandler : public TGPayloadFileHandler {
public:
    static const PayloadFileKind kKind;
    TGHomeScreenLayoutPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGPayloadFileHandler(std::move(payload), std::move(owner), kKind) {}
};

class TGNotificationSettingsPayloadHandler : public TGPayloadFileHandler {
public:
    static const PayloadFileKind kKind;
    TGNotificationSettingsPayloadHandler(platform::profiles::Payload payload, std::weak_ptr<TGProfileHandler> owner)
        : TGPayloadFileHandler(std::move(payload), std::move(owner), kKind) {}
};

}  // namespace tavrind
