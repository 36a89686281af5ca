/*
 * Converts the record of one outstanding message to a keyed archive and to a plain dictionary
 * value, each with a way back, and to a line of text. Both forms use the same one-letter keys, so
 * a key changed in a writer must change in its reader too. The archive reader is strict and fails
 * on a wrongly typed user info or date, while the dictionary reader fills gaps with defaults. The
 * registration at the end ties the class name to a factory for blank records.
 */
#include "daemons/tiklophotosd/messagecenter/YMSMessagePersistentContext.h"

#include <cstdio>

#include "common/archive/ClassRegistry.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"

namespace tiklophotosd {

void YMSMessagePersistentContext::encode(common::archive::Encoder& encoder) const {
    encoder.encodeInt64("m", messageID);
    encoder.encodeString("i", wynIdentifier);
    if (userInfo) encoder.encodeValue("u", common::Value(*userInfo));
    encoder.encodeValue("d", common::Value(date));
    encoder.encodeBool("r", fromRequest);
    encoder.encodeBool("f", fromFile);
    if (filePath) encoder.encodeString("p", *filePath);
    encoder.encodeBool("l", shouldUnlinkFile);
}

common::Result<void> YMSMessagePersistentContext::decode(common::archive::Decoder& decoder) {
    // The archive holds 64 bits but an id has 16, so the cast keeps the low 16 bits: 65537 would
    // come back as 1.
    messageID = static_cast<std::uint16_t>(TRY(decoder.decodeInt64("m")));
    wynIdentifier = TRY(decoder.decodeString("i")).value_or("");
    const common::Value info = TRY(decoder.decodeValue("u"));
    // Null leaves userInfo untouched, so decode expects a freshly made record; any other type
    // fails the decode.
    if (info.isDictionary()) userInfo = *info.dictionary();
    else if (!info.isNull()) return common::fail(decoder.corrupt("\"u\" is no dictionary"));
    const common::Value when = TRY(decoder.decodeValue("d"));
    if (!when.isDate()) return common::fail(decoder.corrupt("\"d\" is no date"));
    date = *when.asDate();
    fromRequest = TRY(decoder.decodeBool("r"));
    fromFile = TRY(decoder.decodeBool("f"));
    filePath = TRY(decoder.decodeString("p"));
    shouldUnlinkFile = TRY(decoder.decodeBool("l"));
    return {};
}

std::string YMSMessagePersistentContext::description() const {
    char head[160];
    // A long identifier is cut so that the head stays within 159 characters. User info and path
    // are joined on afterwards as strings and are not cut.
    std::snprintf(head, sizeof head, "<%s:%p id:%hu wyn:%s date:%f fromRequest:%d userInfo:", kPersistentContextClassName,
                  static_cast<const void*>(this), messageID, wynIdentifier.c_str(), date.seconds, fromRequest ? 1 : 0);
    std::string text = head + (userInfo ? common::Value(*userInfo).description() : std::string("(null)"));
    if (fromFile) text += " path:" + filePath.value_or("(null)") + " shouldUnlink:" + (shouldUnlinkFile ? "1" : "0");
    return text + ">";
}

common::Value YMSMessagePersistentContext::toValue() const {
    common::Value value(common::Dictionary{});
    value.set("m", common::Value(static_cast<std::int64_t>(messageID)));
    value.set("i", wynIdentifier);
    if (userInfo) value.set("u", common::Value(*userInfo));
    value.set("d", common::Value(date));
    value.set("r", fromRequest);
    value.set("f", fromFile);
    if (filePath) value.set("p", *filePath);
    value.set("l", shouldUnlinkFile);
    return value;
}

std::optional<YMSMessagePersistentContext> YMSMessagePersistentContext::fromValue(const common::Value& value) {
    // Only a value that is no dictionary is refused; a missing number or flag becomes 0 or false.
    if (!value.isDictionary()) return std::nullopt;
    YMSMessagePersistentContext context;
    context.messageID = static_cast<std::uint16_t>(value.int64At("m").value_or(0));
    if (const std::string* id = value.stringAt("i")) context.wynIdentifier = *id;
    if (const common::Dictionary* info = value.dictionaryAt("u")) context.userInfo = *info;
    // A missing or wrongly typed date keeps the default one, where decode would fail.
    if (const common::Value* when = value.find("d"); when && when->isDate()) context.date = *when->asDate();
    context.fromRequest = value.boolAt("r").value_or(false);
    context.fromFile = value.boolAt("f").value_or(false);
    if (const std::string* path = value.stringAt("p")) context.filePath = *path;
    context.shouldUnlinkFile = value.boolAt("l").value_or(false);
    return context;
}

void registerPersistentContextClass() {
    // The static's initialiser runs on the first call only, so later calls do not register again.
    static const bool registered = common::archive::registerClass(kPersistentContextClassName, {"NSObject"},
                                                                  [] { return std::make_shared<YMSMessagePersistentContext>(); });
    (void)registered;
}

}  // namespace tiklophotosd
