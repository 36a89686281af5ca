/*
 * Builds outgoing frames one at a time. setCommand opens a builder, the add methods append to it,
 * and copyMessage builds the frame and discards the builder. The encoder outlives the builders, so
 * what one frame adds to the tables can serve later ones.
 */
#include "daemons/zepd/packed/ZEPNPackEncoder.h"

namespace zepd {

std::vector<common::Bytes> ZEPNPackTableEntries(const zepnpack::Queue& table) {
    std::vector<common::Bytes> entries;
    table.entries(entries);
    // An entry of 41 62 63 becomes 62 63; the size test keeps begin() + 1 valid for empty entries.
    for (common::Bytes& entry : entries) entry = entry.size() < 2 ? common::Bytes() : common::Bytes(entry.begin() + 1, entry.end());
    return entries;
}
namespace {

// Keys of push payload dictionaries whose values recur from push to push.
const std::set<std::string, std::less<>> kIndexableDictionaryKeys = {"sT", "tP", "ua", "t", "sP", "E", "H", "cT", "sI"};

}  // namespace

// encoder_ is built from maxTableSize_, so that member must stay declared before it.
ZEPNPackEncoder::ZEPNPackEncoder(std::uint32_t maxTableSize)
    : maxTableSize_(maxTableSize == 0 ? kDefaultTableSize : maxTableSize),
      encoder_(maxTableSize_, kMaxFrameSize, kMaxValueLength) {
    // The set is registered on the Encoder class, not on this instance, and each construction
    // passes the same keys.
    zepnpack::Encoder::setIndexableDictionaryKeys(kIndexableDictionaryKeys);
}

zepnpack::Encoder::FrameBuilder& ZEPNPackEncoder::builder() {
    // An add without a preceding setCommand opens a builder whose command was not set here.
    if (!builder_) builder_.emplace(encoder_);
    return *builder_;
}

void ZEPNPackEncoder::setCommand(std::uint8_t command) {
    builder_.emplace(encoder_);
    builder_->setCommand(command);
}

void ZEPNPackEncoder::addData(std::uint8_t id, std::span<const std::uint8_t> data, bool indexable) {
    builder().addData(id, data.data(), data.size(), indexable);
}

void ZEPNPackEncoder::addString(std::uint8_t id, std::string_view text, bool indexable) {
    builder().addString(id, text.substr(0, text.find('\0')), indexable);
}

void ZEPNPackEncoder::addInt8(std::uint8_t id, std::uint8_t value, bool indexable) { builder().addNumber(id, value, indexable); }
void ZEPNPackEncoder::addInt16(std::uint8_t id, std::uint16_t value, bool indexable) { builder().addNumber(id, value, indexable); }
void ZEPNPackEncoder::addInt32(std::uint8_t id, std::uint32_t value, bool indexable) { builder().addNumber(id, value, indexable); }
void ZEPNPackEncoder::addInt64(std::uint8_t id, std::uint64_t value, bool indexable) { builder().addNumber(id, value, indexable); }
void ZEPNPackEncoder::addBoolean(std::uint8_t id, bool value) { builder().addBoolean(id, value); }

void ZEPNPackEncoder::addBinaryPropertyList(std::uint8_t id, std::span<const std::uint8_t> data) {
    builder().addBinaryPropertyList(id, data.data(), data.size());
}

std::optional<common::Bytes> ZEPNPackEncoder::copyMessage() {
    common::Bytes frame;
    const bool built = builder().build(frame);
    // Dropping the builder before the result is checked means a failed frame leaves no attributes
    // behind for the next one.
    builder_.reset();
    if (!built) {
        if (delegate_) delegate_->packEncoderReceivedError(*this, errorCode());
        return std::nullopt;
    }
    return frame;
}

}  // namespace zepd
