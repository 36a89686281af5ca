#include "daemons/brockeld/DeviceName.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

#include "daemons/brockeld/BrockelLog.h"
#include "daemons/brockeld/BrockelPlatform.h"

namespace brockeld {

namespace {

constexpr int32_t kMaxTransformedLength = 255;

const icu::Transliterator* hostNameTransform() {
    static const std::unique_ptr<icu::Transliterator> transform = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> made(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("Any-Latin; NFD; [^-_a-zA-Z0-9] Remove"), UTRANS_FORWARD, status));
        return U_SUCCESS(status) ? std::move(made) : nullptr;
    }();
    return transform.get();
}

void trimDashes(icu::UnicodeString& text) {
    int32_t start = 0;
    while (start < text.length() && text[start] == u'-') ++start;
    int32_t end = text.length();
    while (end > start && text[end - 1] == u'-') --end;
    text = icu::UnicodeString(text, start, end - start);
}

}  // namespace

std::optional<std::string> sanitize_device_name(brockel_platform& platform, const std::string& name) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
    if (text.length() < 1 || text.length() > static_cast<int32_t>(kMaxDeviceNameLength)) return std::nullopt;
    // One pass each, no rescanning: three dashes in a row end up as two.
    text.findAndReplace(u" ", u"-");
    text.findAndReplace(u"_", u"-");
    text.findAndReplace(u"--", u"-");
    trimDashes(text);
    if (!text.isEmpty()) {
        if (const auto* transform = hostNameTransform()) transform->transliterate(text);
    }
    text.truncate(kMaxTransformedLength);
    if (text.length() >= 1 && text.length() <= static_cast<int32_t>(kMaxDeviceNameLength)) {
        std::string out;
        return text.toUTF8String(out);
    }
    brockel_log("Failed to create posix name, using default.");
    auto fallback = platform.copy_property("DeviceName");
    if (!fallback || !fallback->isString()) {
        brockel_log("Failed to query %s.", "DeviceName");
        return std::nullopt;
    }
    return *fallback->string();
}

std::optional<std::string> copy_device_name(brockel_platform& platform) {
    auto name = platform.copy_computer_name();
    if (!name) brockel_log("SCDynamicStoreCopyComputerName failed: %s", "no computer name");
    return name;
}

bool set_device_name(brockel_platform& platform, const std::string& name) {
    auto host = sanitize_device_name(platform, name);
    if (!host) {
        brockel_log("Failed to sanitize device name.");
        return false;
    }
    if (!platform.set_device_names(name, *host)) {
        brockel_log("SCPreferencesCommitChanges failed: %s", "refused");
        return false;
    }
    return true;
}

}  // namespace brockeld
