/*
 * Maps an error's code, domain and details to three keys. Details pass through an
 * ArchivedDictionary in both directions, built from plain values when writing and turned back into
 * a plain dictionary when reading. An underlying error is the exception on writing: it becomes a
 * nested ArchivedError, whose own encode repeats the process one level down.
 */
#include "common/archive/ArchivedError.h"

#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/Decoder.h"
#include "common/archive/Encoder.h"
#include "common/archive/ValueConversion.h"

namespace common::archive {

namespace {

constexpr std::string_view kCodeKey = "NSCode";
constexpr std::string_view kDomainKey = "NSDomain";
constexpr std::string_view kUserInfoKey = "NSUserInfo";

Result<ObjectPtr> userInfoObject(const Dictionary& details) {
    auto userInfo = std::make_shared<ArchivedDictionary>();
    for (const auto& [key, value] : details) {
        // Only a value under the underlying error key that Error::fromValue can read becomes an
        // error object. Otherwise it is converted like every other detail.
        std::optional<Error> underlying = key == kUnderlyingErrorKey ? Error::fromValue(value) : std::nullopt;
        if (underlying) {
            // append skips the search for an equal key, which is enough because the keys come from
            // a dictionary and are distinct.
            userInfo->append(std::make_shared<ArchivedString>(key), std::make_shared<ArchivedError>(std::move(*underlying)));
            continue;
        }
        userInfo->append(std::make_shared<ArchivedString>(key), TRY(objectFromValue(value)));
    }
    return userInfo;
}

}  // namespace

std::string_view ArchivedError::archiveClassName() const { return kErrorClassName; }

void ArchivedError::encode(Encoder& encoder) const {
    encoder.encodeInt64(kCodeKey, error_.code());
    encoder.encodeString(kDomainKey, error_.domain());
    if (error_.details().empty()) return;
    Result<ObjectPtr> userInfo = userInfoObject(error_.details());
    if (!userInfo) {
        // encode returns nothing, so a detail that cannot be converted is reported through the
        // encoder. The code and domain have already been written by then.
        encoder.fail(std::move(userInfo).error());
        return;
    }
    encoder.encodeObject(kUserInfoKey, std::move(*userInfo));
}

Result<void> ArchivedError::decode(Decoder& decoder) {
    // Details are read against this fixed set and not the decoder's current one. The error class
    // is added to the value classes so that a nested underlying error is accepted. The set is
    // built once, on first use.
    static const ClassSet kUserInfoClasses = [] {
        ClassSet classes = valueClasses();
        classes.emplace(kErrorClassName);
        return classes;
    }();
    std::int64_t code = TRY(decoder.decodeInt64(kCodeKey));
    std::optional<std::string> domain = TRY(decoder.decodeString(kDomainKey));
    if (!domain) return fail(decoder.corrupt("no \"NSDomain\""));
    TRY_ASSIGN(ObjectPtr userInfo, decoder.decodeObjectOf<ArchivedDictionary>(kUserInfoKey, kUserInfoClasses));
    Value details = TRY(valueFromObject(userInfo.get()));
    // Details that do not convert to a dictionary become an empty one, so the error still keeps
    // its code and domain.
    error_ = Error(std::move(*domain), code, details.isDictionary() ? std::move(*details.dictionary()) : Dictionary());
    return {};
}

}  // namespace common::archive
