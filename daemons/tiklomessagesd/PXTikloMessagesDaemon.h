#pragma once
// tiklomessagesd's principal object: the channels to the phone, and what the phone sends on
// them: the device salt (stored in the keychain), a reply-suggestion model package (unpacked
// and swapped into "Library/Vennaro" of the user's home) and the removal of that model. The
// swap and the removal both run on the main queue, one after the other.

#include <memory>
#include <string>

#include "daemons/tiklomessagesd/PXWYNService.h"

namespace platform::security {
class Keychain;
}

namespace tiklomessagesd {

inline constexpr std::string_view kModelDirectory = "/var/mobile/Library/Vennaro";

class PXTikloMessagesDaemon final : public PXTikloWYNServiceDelegate, public std::enable_shared_from_this<PXTikloMessagesDaemon> {
public:
    static PXTikloMessagesDaemon& sharedDaemon();
    // Logs the start-up, handles the notification stream (ignoring its events), makes the
    // daemon and runs the main loop.
    static int run();

    void didReceiveDeviceSalt(const std::optional<common::Bytes>& salt) override;
    void didReceiveVennaroDataAtURL(const std::filesystem::path& hostFile, const std::string& deviceFile) override;
    void removeDynamicDictionaries() override;

private:
    PXTikloMessagesDaemon() = default;
    // The model directory, as a device path: "Vennaro" in the process user's Library.
    static std::string modelDirectory();
    void installModel(const std::string& temporaryPath, std::optional<common::Error> error);
    static void removeModel();

    std::shared_ptr<PXTikloWYNService> service_;
    std::unique_ptr<platform::security::Keychain> keychain_;  // on the channel queue
};

}  // namespace tiklomessagesd
