/*
 * Captures the device conditions a face picture depends on, turns a face's look into a stable key,
 * and moves contexts and keys through keyed archives. SnapshotContext::current() reads the clock,
 * locale, preferences and accessibility settings into one value; snapshotContextIsStale sets such
 * a value from an earlier moment against a newer one. Keys are hashes of the face's JSON, so faces
 * with the same content share a key. The field list is spelled out in operator==, encode, decode
 * and the stale check, and a new field has to be added to each of them.
 */
#include "platform/clockface/SnapshotContext.h"

#include "common/archive/ArchivedArray.h"
#include "common/archive/ArchivedDictionary.h"
#include "common/archive/ArchivedString.h"
#include "common/archive/ClassRegistry.h"
#include "common/archive/KeyedArchive.h"
#include "common/core/Time.h"
#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/accessibility/AccessibilitySettings.h"
#include "platform/clockface/ClockFaceNames.h"
#include "platform/locale/CurrentLocale.h"
#include "platform/locale/LocaleFacts.h"
#include "platform/security/Digest.h"

namespace platform::clockface {

namespace {

// Ties the archive class name to SnapshotContext, with NSObject as its parent, when this file's
// statics are initialised. Unarchiving relies on the tie to get from the name in an archive to
// this type.
const common::archive::ClassRegistration<SnapshotContext> kContextClass{std::string(SnapshotContext::kArchiveClassName), {"NSObject"}};

common::Error malformedSnapshot(std::string what) { return common::Error(common::PlatformError::Malformed, std::move(what)); }

// An absent domain, an absent value, a value of another type and an empty string all come back as
// none, so a monogram that was cleared compares equal to one that was not set.
std::optional<std::string> facePreferenceString(std::string_view key) {
    auto prefs = common::prefs::Preferences::forDomain(kFacePreferencesDomain);
    auto value = prefs ? prefs->copyValue(key) : std::nullopt;
    if (!value || !value->string() || value->string()->empty()) return std::nullopt;
    return *value->string();
}

// The lunar calendar is shown in Chinese locales.
std::optional<std::string> lunarLocaleFor(const std::string& locale) {
    // The third character keeps longer language codes out: "zh", "zh_CN" and "zh-Hant" are
    // returned whole, while "zha" gives none.
    if (locale.rfind("zh", 0) == 0 && (locale.size() == 2 || locale[2] == '_' || locale[2] == '-')) return locale;
    return std::nullopt;
}

std::string hex(const common::Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    // High half first, two digits a byte: 0xAF gives "af" and 0x05 gives "05".
    for (std::uint8_t b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

// What a face looks like, as stable text: its JSON without the dates that do not show.
std::string appearance(const Face& face) {
    common::Value json = face.jsonObjectRepresentation();
    // Left in, the creation date would give two otherwise identical faces different keys.
    if (common::Dictionary* members = json.dictionary()) members->erase("creationDate");
    // Set from the face itself, so that faces differing only in their resources still get
    // different text.
    if (face.resourceDirectory()) json.set("resourceDirectory", *face.resourceDirectory());
    auto text = common::plist::writeJson(json, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    // If the JSON cannot be written, the face's description stands in, so a key can still be made.
    return text ? *text : face.description();
}

}  // namespace

// The locale is read before the calendar, the clock mode and the lunar locale, because all three
// are derived from it. The location is not looked up here and stays none.
SnapshotContext SnapshotContext::current() {
    SnapshotContext context;
    context.date = common::now();
    context.locale = locale::currentLocaleIdentifier();
    context.calendar = locale::calendarIdentifier(context.locale);
    context.monogram = facePreferenceString(kFacePreferencesCustomMonogramKey);
    context.uses24hTime = locale::is24HourMode(context.locale);
    context.buildVersion = clockface::buildVersion();
    context.tzVersion = locale::timeZoneDataVersion();
    // A missing preference and one without a boolean reading both count as off.
    auto legibility = accessibility::copyMelodraPreference(accessibility::kEnhanceTextLegibilityKey);
    context.enhanceTextLegibilityEnabled = legibility && legibility->asBool().value_or(false);
    context.lunarCalendarLocaleID = lunarLocaleFor(context.locale);
    return context;
}

// Exact equality, down to the seconds of the date. Two contexts taken a minute apart on one day
// are unequal here, yet neither is stale against the other.
bool operator==(const SnapshotContext& a, const SnapshotContext& b) {
    return a.date.seconds == b.date.seconds && a.calendar == b.calendar && a.location == b.location && a.monogram == b.monogram &&
           a.locale == b.locale && a.uses24hTime == b.uses24hTime && a.buildVersion == b.buildVersion && a.tzVersion == b.tzVersion &&
           a.enhanceTextLegibilityEnabled == b.enhanceTextLegibilityEnabled && a.lunarCalendarLocaleID == b.lunarCalendarLocaleID;
}

// Optional fields are written only when set; decode reads a missing one back as none. The key
// strings are the stored format, so renaming one makes existing archives unreadable or drops the
// field.
void SnapshotContext::encode(common::archive::Encoder& encoder) const {
    encoder.encodeDouble("date", date.seconds);
    encoder.encodeString("calendar", calendar);
    if (location) encoder.encodeString("location", *location);
    if (monogram) encoder.encodeString("monogram", *monogram);
    encoder.encodeString("locale", locale);
    encoder.encodeValue("uses24hTime", common::Value(uses24hTime));
    encoder.encodeString("buildVersion", buildVersion);
    encoder.encodeString("tzVersion", tzVersion);
    encoder.encodeValue("enhanceTextLegibilityEnabled", common::Value(enhanceTextLegibilityEnabled));
    if (lunarCalendarLocaleID) encoder.encodeString("lunarCalendarLocaleID", *lunarCalendarLocaleID);
}

// Location, monogram and lunar locale go straight into their members, since they may be absent.
// The required fields wait in locals until the check below has passed for all of them.
common::Result<void> SnapshotContext::decode(common::archive::Decoder& decoder) {
    TRY_ASSIGN(double seconds, decoder.decodeDouble("date"));
    date = common::Date{seconds};
    TRY_ASSIGN(auto calendarText, decoder.decodeString("calendar"));
    TRY_ASSIGN(location, decoder.decodeString("location"));
    TRY_ASSIGN(monogram, decoder.decodeString("monogram"));
    TRY_ASSIGN(auto localeText, decoder.decodeString("locale"));
    TRY_ASSIGN(common::Value clock, decoder.decodeValue("uses24hTime"));
    TRY_ASSIGN(auto build, decoder.decodeString("buildVersion"));
    TRY_ASSIGN(auto tz, decoder.decodeString("tzVersion"));
    TRY_ASSIGN(common::Value legibility, decoder.decodeValue("enhanceTextLegibilityEnabled"));
    TRY_ASSIGN(lunarCalendarLocaleID, decoder.decodeString("lunarCalendarLocaleID"));
    // The two flags must be stored as booleans; a value of another type fails the decode just as a
    // missing string does.
    if (!calendarText || !localeText || !build || !tz || !clock.isBool() || !legibility.isBool())
        return common::fail(decoder.corrupt("a snapshot context lacks a field"));
    calendar = *calendarText;
    locale = *localeText;
    uses24hTime = *clock.asBool();
    buildVersion = *build;
    tzVersion = *tz;
    enhanceTextLegibilityEnabled = *legibility.asBool();
    return {};
}

// The key reads "face-<style>-<hash>-daily". SHA-1 gives 20 bytes, so the hash takes 40 hex
// digits; it serves to tell looks apart. A change to the text from appearance() changes the keys
// and orphans pictures stored under the old ones.
std::string dailySnapshotKey(const Face& face) {
    const std::string text = appearance(face);
    auto digest = security::digest(security::DigestAlgorithm::Sha1, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    return "face-" + std::to_string(face.faceStyle()) + "-" + hex(digest) + "-daily";
}

std::string unadornedSnapshotKey(const Face& face) {
    std::string key = dailySnapshotKey(face);
    // Cuts the five letters of "daily" but keeps the hyphen before them: "face-1-<hash>-daily"
    // becomes "face-1-<hash>-unadorned". This depends on dailySnapshotKey ending in that word.
    return key.substr(0, key.size() - std::string_view("daily").size()) + "unadorned";
}

bool wantsUnadornedSnapshot(const Face& face) { return face.resourceDirectory().has_value(); }

// The date counts by day only, and the other fields by plain inequality. The face is not
// consulted, so the answer is the same for every face.
bool snapshotContextIsStale(const Face&, const SnapshotContext& context, const SnapshotContext& current) {
    return !locale::isSameDay(context.date, current.date) || context.locale != current.locale || context.uses24hTime != current.uses24hTime ||
           context.calendar != current.calendar || context.buildVersion != current.buildVersion || context.tzVersion != current.tzVersion ||
           context.monogram != current.monogram || context.enhanceTextLegibilityEnabled != current.enhanceTextLegibilityEnabled ||
           context.location != current.location || context.lunarCalendarLocaleID != current.lunarCalendarLocaleID;
}

// Compares the parts directly instead of hashing them; the creation date plays no role here
// either.
bool isEquivalentToFace(const Face& a, const Face& b) {
    return a.faceStyle() == b.faceStyle() && a.configuration() == b.configuration() && a.resourceDirectory() == b.resourceDirectory();
}

common::Result<common::Value> archiveSnapshotContexts(const std::map<std::string, SnapshotContext>& contexts) {
    // Mutable, because the reader's class list names only "NSMutableDictionary" for the root.
    common::archive::ArchivedDictionary root(common::archive::Mutability::Mutable);
    for (const auto& [key, context] : contexts)
        root.append(std::make_shared<common::archive::ArchivedString>(key), std::make_shared<SnapshotContext>(context));
    return common::archive::archive(root);
}

// One bad entry fails the whole read, so a caller gets either the full map or an error.
common::Result<std::map<std::string, SnapshotContext>> unarchiveSnapshotContexts(const common::Value& archive) {
    static const common::archive::ClassSet kAllowed{"NSMutableDictionary", "NSString", std::string(SnapshotContext::kArchiveClassName)};
    TRY_ASSIGN(auto root, common::archive::unarchive<common::archive::ArchivedDictionary>(archive, kAllowed));
    std::map<std::string, SnapshotContext> contexts;
    for (const auto& entry : root->entries()) {
        auto key = std::dynamic_pointer_cast<const common::archive::ArchivedString>(entry.key);
        auto context = std::dynamic_pointer_cast<const SnapshotContext>(entry.object);
        // The class list alone would let a string stand where a context belongs, as both classes
        // are allowed; the casts check each one's place.
        if (!key || !context) return common::fail(malformedSnapshot("an entry of the snapshot contexts is not a string key and a context"));
        // If a key occurs twice, the later entry replaces the earlier.
        contexts[key->text()] = *context;
    }
    return contexts;
}

// Keeps the order of the keys and any duplicates; unarchiveSnapshotKeys returns them the same way.
common::Result<common::Value> archiveSnapshotKeys(const std::vector<std::string>& keys) {
    common::archive::ArchivedArray root(common::archive::Mutability::Mutable);
    for (const std::string& key : keys) root.append(std::make_shared<common::archive::ArchivedString>(key));
    return common::archive::archive(root);
}

common::Result<std::vector<std::string>> unarchiveSnapshotKeys(const common::Value& archive) {
    static const common::archive::ClassSet kAllowed{"NSMutableArray", "NSString"};
    TRY_ASSIGN(auto root, common::archive::unarchive<common::archive::ArchivedArray>(archive, kAllowed));
    std::vector<std::string> keys;
    for (const auto& element : root->elements()) {
        // Catches a nested array, which the class list would let through.
        auto key = std::dynamic_pointer_cast<const common::archive::ArchivedString>(element);
        if (!key) return common::fail(malformedSnapshot("an element of the snapshot keys is not a string"));
        keys.push_back(key->text());
    }
    return keys;
}

}  // namespace platform::clockface
