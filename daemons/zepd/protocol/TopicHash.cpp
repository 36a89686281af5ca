#include "daemons/zepd/protocol/TopicHash.h"

#include "platform/security/Digest.h"

namespace zepd {

common::Bytes ZEPCopyHashForData(std::span<const std::uint8_t> data) {
    return platform::security::digest(platform::security::DigestAlgorithm::Sha1, data);
}

common::Bytes ZEPCopyHashForString(std::string_view text) {
    return ZEPCopyHashForData(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string ZEPCopyStringRepresentationOfData(std::span<const std::uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(data.size() * 2);
    for (std::uint8_t byte : data) {
        if (byte > 0x7F) text += "ffffff";  // sign extension of the signed byte
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::string ZEPCopyStringHashForString(std::string_view text) {
    return ZEPCopyStringRepresentationOfData(ZEPCopyHashForString(text));
}

}  // namespace zepd
