#pragma once
// The record of a message that still waits for a response, a send result or a delivery report,
// kept by the message centre's store across restarts. Archived under the keys "m", "i", "u",
// "d", "r", "f", "p", "l" (in that order).

#include <cstdint>
#include <optional>
#include <string>

#include "common/archive/Archivable.h"
#include "common/value/Value.h"

namespace tiklophotosd {

inline constexpr const char* kPersistentContextClassName = "YMSMessagePersistentContext";

class YMSMessagePersistentContext : public common::archive::Archivable {
public:
    bool fromRequest = false;
    bool fromFile = false;
    bool shouldUnlinkFile = false;
    std::uint16_t messageID = 0;
    std::string wynIdentifier;
    std::optional<common::Dictionary> userInfo;
    common::Date date;
    std::optional<std::string> filePath;  // a host path

    std::string_view archiveClassName() const override { return kPersistentContextClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;
    std::string description() const;

    // The record as an error's "YMSContext" detail carries it, and back.
    common::Value toValue() const;
    static std::optional<YMSMessagePersistentContext> fromValue(const common::Value& value);
};

// Registers the class with the archive's class registry (once).
void registerPersistentContextClass();

}  // namespace tiklophotosd
