#pragma once
// The recipient-digest service: SHA-1 of a recipient name's UTF-8 bytes followed by the device
// salt (the keychain item the daemon stores), written as each digest byte in "%x" (one or two
// lower-case digits, no padding). The salt is read from the keychain until found, then kept for
// the process's life; the last name and its digest are remembered. Its fields live on the serial
// queue "com.tamsor.TextInput.crypto".

#include <memory>
#include <optional>
#include <string>

#include "common/value/Value.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/QueueChecker.h"

namespace platform::security {
class Keychain;
}

namespace tiklomessagesd {

class PXTikloCryptographer {
public:
    static PXTikloCryptographer& sharedCryptographer();
    // With a keychain of its own (tests); null: the device's, opened at first use.
    explicit PXTikloCryptographer(std::shared_ptr<platform::security::Keychain> keychain = nullptr);

    const platform::Queue& dispatchQueue() const { return dispatchQueue_; }
    // On dispatchQueue() only.
    const std::optional<common::Bytes>& deviceSalt();
    // Any thread but dispatchQueue(); none for an empty name or while no salt is stored.
    std::optional<std::string> stringDigestForName(const std::string& name);

    // Counts for tests: keychain reads and digests computed.
    std::size_t keychainReadsForTesting() const { return keychainReads_; }
    std::size_t digestsForTesting() const { return digests_; }

private:
    platform::Queue dispatchQueue_ = platform::Queue::serial("com.tamsor.TextInput.crypto");
    platform::QueueChecker checker_{dispatchQueue_};
    std::shared_ptr<platform::security::Keychain> keychain_;
    std::optional<common::Bytes> deviceSalt_;
    std::optional<std::string> cachedRecipientName_;
    std::optional<std::string> cachedRecipientDigest_;
    std::size_t keychainReads_ = 0, digests_ = 0;
};

// The digest text of a name and a salt.
std::string recipientDigest(const std::string& name, const common::Bytes& salt);

}  // namespace tiklomessagesd
