/*
 * Carries a bundle's install metadata between the in-memory record, a keyed archive and a file.
 * encode and decode are a pair that must agree on keys and classes; the file methods and the
 * archived-value methods are both built on them, and both ways in admit the same set of classes.
 * The file methods wrap failures as logged installer errors, apart from a missing file, while the
 * archived-value methods pass errors on as they come.
 */
#include "platform/install/KXBundleMetadata.h"

#include <cstdio>

#include "common/archive/ArchivedDate.h"
#include "common/archive/ArchivedError.h"
#include "common/archive/ArchivedNumber.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassNames.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Errno.h"
#include "common/fs/DeviceRoot.h"
#include "common/fs/StateFile.h"
#include "common/plist/PropertyList.h"
#include "common/log/Log.h"
#include "platform/install/KestorInstallerProtocol.h"

namespace platform::install {

namespace archive = common::archive;

namespace {

// Nothing refers to this object by name. It is here for its construction at start-up, which pairs
// the archived class name and its root superclass with the C++ type.
const archive::ClassRegistration<KXBundleMetadata> kMetadataClass{std::string(kKXBundleMetadataClassName),
                                                                  {std::string(archive::kRootClassName)}};

// The record's own class and the class of every object that decode asks for. A new field of
// another class has to be added here as well as in encode and decode. The set is built once, on
// the first call.
const archive::ClassSet& allowedClasses() {
    static const archive::ClassSet classes = {std::string(kKXBundleMetadataClassName), std::string(archive::kDateClassName),
                                              std::string(archive::kStringClassName), std::string(archive::kNumberClassName),
                                              std::string(archive::kErrorClassName)};
    return classes;
}

// A missing number counts as 0, as does one that asInt64 cannot give. encode writes 32-bit values,
// which fit an int64, so they come back unchanged.
common::Result<std::uint32_t> decodeNumber(archive::Decoder& decoder, std::string_view key) {
    TRY_ASSIGN(auto number, decoder.decodeObjectOf<archive::ArchivedNumber>(key, {std::string(archive::kNumberClassName)}));
    if (!number) return 0u;
    return static_cast<std::uint32_t>(number->value().asInt64().value_or(0));
}

// A missing string is no failure: it gives an empty optional, while an error from the decoder goes
// to the caller.
common::Result<std::optional<std::string>> decodeText(archive::Decoder& decoder, std::string_view key) {
    TRY_ASSIGN(auto text, decoder.decodeObjectOf<archive::ArchivedString>(key, {std::string(archive::kStringClassName)}));
    if (!text) return std::optional<std::string>();
    return std::optional<std::string>(text->text());
}

std::string describe(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

const common::Log kLog{"com.tamsor.platform.install", "metadata"};

// An installer error over `underlying`, logged where it arises.
common::Error installerError(std::int64_t code, std::string description, const common::Error& underlying) {
    // Logged first, because the next statement moves `description` away.
    kLog.error("%{public}s (%@)", description, underlying);
    common::Error error(std::string(kKXInstallerErrorDomain), code, std::move(description));
    error.setUnderlying(underlying);
    return error;
}

}  // namespace

// Absent optional fields are left out of the archive, but the three numbers are written even when
// 0. decode accepts both: a missing optional stays empty and a missing number reads as 0.
void KXBundleMetadata::encode(archive::Encoder& encoder) const {
    const auto number = [&](std::string_view key, std::uint32_t value) {
        encoder.encodeObject(key, std::make_shared<archive::ArchivedNumber>(common::Value::uint64(value)));
    };
    if (installDate) encoder.encodeObject("installDate", std::make_shared<archive::ArchivedDate>(*installDate));
    if (installBuildVersion) encoder.encodeObject("installBuildVersion", std::make_shared<archive::ArchivedString>(*installBuildVersion));
    number("installType", installType);
    number("placeholderFailureReason", placeholderFailureReason);
    if (placeholderFailureUnderlyingError)
        encoder.encodeObject("placeholderFailureUnderlyingError", std::make_shared<archive::ArchivedError>(*placeholderFailureUnderlyingError));
    number("placeholderFailureUnderlyingErrorSource", placeholderFailureUnderlyingErrorSource);
    if (wristelAppExecutableHash)
        encoder.encodeObject("wristelAppExecutableHash", std::make_shared<archive::ArchivedString>(*wristelAppExecutableHash));
}

// Fields are set one after another, so a failure midway leaves the earlier ones filled in. A
// missing date or error leaves its member untouched, whereas strings and numbers are overwritten;
// start from a fresh record if nothing old may remain.
common::Result<void> KXBundleMetadata::decode(archive::Decoder& decoder) {
    TRY_ASSIGN(auto date, decoder.decodeObjectOf<archive::ArchivedDate>("installDate", {std::string(archive::kDateClassName)}));
    if (date) installDate = date->date();
    TRY_ASSIGN(installBuildVersion, decodeText(decoder, "installBuildVersion"));
    TRY_ASSIGN(installType, decodeNumber(decoder, "installType"));
    TRY_ASSIGN(placeholderFailureReason, decodeNumber(decoder, "placeholderFailureReason"));
    TRY_ASSIGN(auto error, decoder.decodeObjectOf<archive::ArchivedError>("placeholderFailureUnderlyingError",
                                                                           {std::string(archive::kErrorClassName)}));
    if (error) placeholderFailureUnderlyingError = error->error();
    TRY_ASSIGN(placeholderFailureUnderlyingErrorSource, decodeNumber(decoder, "placeholderFailureUnderlyingErrorSource"));
    TRY_ASSIGN(wristelAppExecutableHash, decodeText(decoder, "wristelAppExecutableHash"));
    return {};
}

// Reads in three stages: file bytes, property list, record. Failures other than a missing file
// share code 130; the text says whether reading or decoding failed, and the underlying error gives
// the cause.
common::Result<KXBundleMetadata> KXBundleMetadata::metadataFromURL(const std::string& path) {
    auto bytes = common::fs::readFile(common::fs::hostPath(path));
    if (!bytes) {
        // A missing file gets an error of its own in another domain and is not logged, so a caller
        // can tell "no metadata yet" from metadata that cannot be read.
        if (bytes.error().is(common::kPosixErrorDomain, common::device_errno::kNoEntry))
            return common::fail(common::Error(std::string(common::kObjectLibraryErrorDomain),
                                              static_cast<std::int64_t>(common::ObjectLibraryError::FileReadNoSuchFile)));
        return common::fail(installerError(130, "Failed to read bundle metadata from " + path, bytes.error()));
    }
    auto archived = common::plist::read(*bytes);
    if (archived) {
        // The decoder is opened only as a check and then dropped, since unarchive starts again
        // from the value. A property list that is no keyed archive is thereby reported as a failed
        // read, not as a failed decode.
        if (auto opened = archive::Decoder::open(*archived); !opened) archived = common::fail(opened.error());
    }
    if (!archived)
        return common::fail(installerError(130, "Failed to read bundle metadata from " + path, archived.error()));
    auto record = archive::unarchive<KXBundleMetadata>(*archived, allowedClasses());
    if (!record)
        return common::fail(installerError(130, "Failed to decode bundle metadata from " + path, record.error()));
    // The first dereference opens the result and the second the pointer in it; the caller gets a
    // copy.
    return **record;
}

// Archiving, writing the property list and writing the file hand their error along, each step
// running only if the one before succeeded. A single check at the end then wraps whichever failed.
common::Result<void> KXBundleMetadata::serializeToURL(const std::string& path) const {
    auto archived = archive::archive(*this);
    // Both arms of the conditional need one type, hence the spelled-out Result around the error.
    common::Result<common::Bytes> bytes = archived ? common::plist::write(*archived, common::plist::Format::Binary)
                                                   : common::Result<common::Bytes>(common::fail(archived.error()));
    common::Result<void> written = bytes ? common::fs::writeFileAtomically(common::fs::hostPath(path), *bytes, 0644,
                                                                           common::fs::ProtectionClass::None)
                                         : common::Result<void>(common::fail(bytes.error()));
    if (!written)
        return common::fail(installerError(4, "Failed to write serialized KXBundleMetadata to " + path, written.error()));
    return {};
}

// Decodes the hexadecimal text, in either letter case. One bad character or an odd length gives
// none for the whole hash, never a partial result. A hash that is present but empty gives an empty
// byte list, which differs from none.
std::optional<common::Bytes> KXBundleMetadata::wristelAppExecutableHashBytes() const {
    if (!wristelAppExecutableHash || wristelAppExecutableHash->size() % 2 != 0) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    common::Bytes out;
    for (std::size_t i = 0; i < wristelAppExecutableHash->size(); i += 2) {
        // The even length checked above keeps i + 1 in range. "4f" gives 4 and 15, which combine
        // to 4 * 16 + 15 = 79. The -1 of a bad digit has to be caught before the shift.
        const int high = nibble((*wristelAppExecutableHash)[i]), low = nibble((*wristelAppExecutableHash)[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return out;
}

// Differs from what serializeToURL writes: the archive passes through withSpelledReferences first,
// while the file gets it as it is.
common::Result<common::Value> KXBundleMetadata::archivedValue() const {
    TRY_ASSIGN(common::Value archived, archive::archive(*this));
    return archive::withSpelledReferences(archived);
}

// Opening first returns the decoder's own error for a value that is no archive. Errors are neither
// wrapped nor logged here, and the caller gets a copy of the record.
common::Result<KXBundleMetadata> KXBundleMetadata::fromArchivedValue(const common::Value& archived) {
    if (auto opened = archive::Decoder::open(archived); !opened) return common::fail(opened.error());
    TRY_ASSIGN(std::shared_ptr<KXBundleMetadata> record, archive::unarchive<KXBundleMetadata>(archived, allowedClasses()));
    return *record;
}

// Compares field by field, so a new field must be added here too, or records differing only in it
// would count as equal.
bool operator==(const KXBundleMetadata& a, const KXBundleMetadata& b) {
    return a.installDate == b.installDate && a.installBuildVersion == b.installBuildVersion && a.installType == b.installType &&
           a.placeholderFailureReason == b.placeholderFailureReason &&
           a.placeholderFailureUnderlyingError == b.placeholderFailureUnderlyingError &&
           a.placeholderFailureUnderlyingErrorSource == b.placeholderFailureUnderlyingErrorSource &&
           a.wristelAppExecutableHash == b.wristelAppExecutableHash;
}

// The object's address is part of the text, so two equal records describe themselves differently;
// compare with operator== instead. Absent fields read "(null)", while numbers are shown even when
// 0.
std::string KXBundleMetadata::description() const {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    const std::string date = installDate ? common::Value(*installDate).description() : "(null)";
    const std::string error = placeholderFailureUnderlyingError ? placeholderFailureUnderlyingError->description() : "(null)";
    return "<KXBundleMetadata<" + std::string(address) + "> installDate=" + date + ", installBuildVersion=" + describe(installBuildVersion) +
           ", installType=" + std::to_string(installType) + ", placeholderFailureReason=" + std::to_string(placeholderFailureReason) +
           ", placeholderFailureUnderlyingError=" + error +
           ", placeholderFailureUnderlyingErrorSource=" + std::to_string(placeholderFailureUnderlyingErrorSource) +
           ", wristelAppExecutableHash=" + describe(wristelAppExecutableHash) + ">";
}

}  // namespace platform::install
