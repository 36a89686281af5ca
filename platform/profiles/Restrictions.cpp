/*
 * Merges restriction dictionaries from several sources into one and applies the result to the
 * user's settings. The constant tables at the top drive both steps: makeDefaults turns them into
 * the default dictionaries, which addSource consults to check a feature's category and to settle
 * disagreements, while newEffectiveSettingsByApplyingRestrictions walks the tables directly.
 * Control normally runs from combining the sources to computing the effective settings, which the
 * lookup functions at the end then read. The only state is a few function-local constants built on
 * first use; the rest works on the dictionaries passed in.
 */
#include "platform/profiles/Restrictions.h"

#include <algorithm>
#include <span>
#include <string>

#include "platform/profiles/RestrictionManager.h"

namespace platform::profiles {

namespace {

using common::Array;
using common::Dictionary;
using common::Value;

// One row makes a boolean feature known throughout: addSource refuses features without a row, and
// the effective settings leave them out. The two flags are independent. A feature can be on by
// default and have false win, so that one source is enough to switch it off.
struct BoolDefault {
    std::string_view feature;
    bool value;       // the setting when nobody set it
    bool preference;  // the value that wins when sources disagree
};
// Like BoolDefault, but sources are settled by size: with preferSmaller the lowest number wins,
// otherwise the highest. It should point towards the stricter side, so a minimum length prefers
// larger numbers and a maximum number of attempts smaller ones.
struct ValueDefault {
    std::string_view feature;
    std::int64_t value;
    bool preferSmaller;
};

// Features are allowed by default and a source that disallows one wins.
constexpr BoolDefault kBoolDefaults[] = {
    {kFeaturePasscodeRequired, false, true},
    {kFeatureHostPairingAllowed, true, false},
    {kFeatureDeviceNameModificationAllowed, true, false},
    {kFeatureAppInstallationAllowed, true, false},
    {kFeatureAppRemovalAllowed, true, false},
    {kFeatureDiagnosticsSubmissionAllowed, false, false},
    {kFeatureActivityContinuationAllowed, true, false},
    {"TGFeatureUntrustedTLSPromptAllowed", true, false},
    {kFeatureCameraAllowed, true, false},
    {kFeatureAutoCorrectionAllowed, true, false},
    {kFeatureSmartPunctuationAllowed, true, false},
    {kFeaturePredictiveKeyboardAllowed, true, false},
    {kFeatureKeyboardShortcutsAllowed, true, false},
    {kFeatureUIConfigurationProfileInstallationAllowed, true, false},
    // Only a management server may allow these.
    {"TGFeatureManagedWriteUnmanagedContactsAllowed", false, false},
    {"TGFeatureUnmanagedReadManagedContactsAllowed", false, false},
    {kFeatureSpellCheckAllowed, true, false},
    {kFeatureDictationAllowed, true, false},
    {kFeaturePasscodeModificationAllowed, true, false},
    {kFeatureOpenFromManagedToUnmanagedAllowed, true, false},
    {kFeatureOpenFromUnmanagedToManagedAllowed, true, false},
    {"TGFeatureExplicitContentAllowed", true, false},
    {"TGFeatureBookstoreEroticaAllowed", true, false},
    {"TGFeatureSimplePasscodeAllowed", true, false},
    {"TGFeatureAlphanumericPasscodeRequired", false, true},
    {"TGFeatureNewsAllowed", true, false},
    {"TGFeatureNewsTodayAllowed", true, false},
    {"TGFeatureIstremNewsAllowed", true, false},
    {"TGFeatureCellularHDUploadsAllowed", true, false},
    {"TGFeatureAssistantAllowed", true, false},
    // Switches other subsystems keep; the daemon pushes them there.
    {"TGFeatureEncryptedBackupRequired", false, true},
    {"TGFeatureAllowGlobalBackgroundFetchWhenRoaming", true, false},
    {"TGFeatureFIPSVerificationForced", false, true},
    {"TGFeatureCloudKeychainSyncAllowed", true, false},
    {"TGFeatureGlimmetAllowed", true, false},
    {"TGFeatureVavudAzovadAllowed", true, false},
    {"TGFeatureSharedStreamAllowed", true, false},
    {"TGFeatureCloudBackupAllowed", true, false},
    {"TGFeatureCloudDocumentSyncAllowed", true, false},
    {"TGFeatureAutomaticDateAndTimeForced", false, true},
    {"TGFeatureEnterpriseBookBackupAllowed", true, false},
    // A single-app lock's behaviour, which changes the options its apps run with.
    {kFeatureAppLockMultipleAppsAllowed, false, false},
    {kFeatureAppLockAccessWithoutPasscodeAllowed, false, false},
    {kFeatureAppLockGrantSupervisorAccessForced, false, true},
};
// Where smaller wins, a default also acts as the starting point that a user's or a restriction's
// number replaces. With 11 failed attempts by default, a restriction of 6 gives 6.
constexpr ValueDefault kValueDefaults[] = {
    {kFeaturePasscodeKeyboardComplexity, 0, false},
    {"TGFeaturePasscodeMinimumLength", 0, false},
    {"TGFeaturePasscodeMinimumComplexCharacters", 0, false},
    {"TGFeaturePasscodeHistoryCount", 0, false},
    {"TGFeaturePasscodeMaximumFailedAttempts", 11, true},
    {"TGFeaturePasscodeMaximumGracePeriod", 14400, true},
    // Seconds after locking that the device still opens without its passcode; the key bag keeps it.
    {kFeaturePasscodeLockGraceTime, 0, true},
    {"TGFeatureMaximumAppsRating", 1000, true},
    {"TGFeatureMaximumMoviesRating", 1000, true},
    {"TGFeatureMaximumTVShowsRating", 1000, true},
    // The browser's cookie policy as a number: below 1 never, from 2 always, between them only
    // cookies of the page's domain.
    {"TGFeatureCorsalAcceptCookies", 1, true},
};
// List features have names but no default values. A feature's table decides how its lists merge:
// here an entry survives only if all sources that give a list name it.
constexpr std::string_view kIntersectionFeatures[] = {kFeatureWebContentFilterWhitelistedURLs, kFeatureWebContentFilterWhitelistedBookmarks,
                                                      "TGFeatureWebContentFilterAutoPermittedURLs",
                                                      "TGFeatureAppLockBundleIDs", kFeatureAutonomousSingleAppModePermittedAppIDs};
// Here one source naming an entry is enough for it to be in the merged list.
constexpr std::string_view kUnionFeatures[] = {kFeatureWebContentFilterBlacklistedURLs, kFeatureRemovedSystemAppBundleIDs, kFeatureManagedWebDomains,
                                               kFeatureBlacklistedAppBundleIDs};

// Dictionary keys are std::string while the constants are string views, so each lookup or
// insertion by constant needs this explicit copy.
std::string key(std::string_view k) { return std::string(k); }

// Builds both default dictionaries from the same tables, so they list the same features. With
// `settings` true an entry holds the default value; otherwise it holds the rule for disagreements,
// a preference or preferSmallerValues, and no value.
Dictionary makeDefaults(bool settings) {
    Dictionary bools, values, intersections, unions;
    for (const BoolDefault& d : kBoolDefaults) {
        bools[key(d.feature)] = settings ? Value(Dictionary{{key(kRestrictedBoolValueKey), d.value}})
                                         : Value(Dictionary{{key(kRestrictedBoolPreferenceKey), d.preference}});
    }
    for (const ValueDefault& d : kValueDefaults) {
        values[key(d.feature)] = settings ? Value(Dictionary{{key(kRestrictedValueValueKey), Value::int64(d.value)}})
                                          : Value(Dictionary{{key(kRestrictedValuePreferSmallerValuesKey), d.preferSmaller}});
    }
    // The empty dictionaries only record which category a feature belongs to. They are still
    // entries, so categoryOfFeature finds them, yet they hold no list, so featureValues reports
    // none for them.
    for (std::string_view f : kIntersectionFeatures) intersections[key(f)] = Value(Dictionary{});
    for (std::string_view f : kUnionFeatures) unions[key(f)] = Value(Dictionary{});
    return {{key(kRestrictedBoolKey), Value(std::move(bools))},
            {key(kRestrictedValueKey), Value(std::move(values))},
            {key(kIntersectionKey), Value(std::move(intersections))},
            {key(kUnionKey), Value(std::move(unions))}};
}

// Gives null when the category is absent or not a dictionary, or when it lacks the feature, so
// callers need one check for all three. The pointer leads into `dictionary` and must not outlive
// it or a change to that entry.
const Value* entryOf(const Dictionary& dictionary, Category category, std::string_view feature) {
    auto it = dictionary.find(key(categoryKey(category)));
    if (it == dictionary.end() || !it->second.dictionary()) return nullptr;
    return it->second.find(feature);
}

// The writing counterpart of entryOf: creates the category on first use and replaces a slot that
// holds something other than a dictionary, so the returned reference can be written to at once.
Dictionary& categoryIn(Dictionary& dictionary, Category category) {
    Value& slot = dictionary[key(categoryKey(category))];
    if (!slot.dictionary()) slot = Value(Dictionary{});
    return *slot.dictionary();
}

// False for a feature without a boolean row. addSource calls this only after checking the
// category, so there the answer comes from the table.
bool preferenceOf(std::string_view feature) {
    const Value* entry = entryOf(defaultRestrictions(), Category::Bool, feature);
    return entry && entry->boolAt(kRestrictedBoolPreferenceKey).value_or(false);
}
bool prefersSmaller(std::string_view feature) {
    const Value* entry = entryOf(defaultRestrictions(), Category::Value, feature);
    return entry && entry->boolAt(kRestrictedValuePreferSmallerValuesKey).value_or(false);
}

bool contains(const Array& values, const Value& v) { return std::find(values.begin(), values.end(), v) != values.end(); }
// Keeps the order of `a` and drops repeats: {c, a, b, a} with {a, c} gives {c, a}. An empty side
// gives an empty list.
Array intersect(const Array& a, const Array& b) {
    Array out;
    for (const Value& v : a)
        if (contains(b, v) && !contains(out, v)) out.push_back(v);
    return out;
}
// Keeps the entries of `a` first, then the new ones of `b`, and drops repeats even within one
// side: {a, b} with {b, c, a} gives {a, b, c}.
Array unite(const Array& a, const Array& b) {
    Array out;
    for (const Array* side : {&a, &b})
        for (const Value& v : *side)
            if (!contains(out, v)) out.push_back(v);
    return out;
}

// Returns the error form of a Result, so a function with any Result return type can return it
// directly.
common::Unexpected malformed(const std::string& what) { return common::fail(common::PlatformError::Malformed, what); }

// Both addSource and categoryOfFeature search this list. A category left out would be passed over
// in sources as an unrelated key, and its features would count as unknown.
constexpr Category kCategories[] = {Category::Bool, Category::Value, Category::Intersection, Category::Union};

// Adds one source's restrictions into `combined`.
common::Result<void> addSource(Dictionary& combined, const Dictionary& source) {
    // Entries are merged as they are read, so a malformed entry can leave `combined` partly
    // filled. The callers build it as a local and return the error instead of the dictionary, so a
    // partial merge does not get out.
    for (const auto& [categoryName, features] : source) {
        std::optional<Category> category;
        for (Category c : kCategories)
            if (categoryKey(c) == categoryName) category = c;
        if (!category) continue;  // other keys of a payload's dictionary take no part
        if (!features.dictionary()) return malformed("restriction category " + categoryName + " is not a dictionary");
        for (const auto& [feature, entry] : *features.dictionary()) {
            // An unknown feature has no category, which differs from any real one, so this one
            // test refuses both unknown and misplaced features.
            if (categoryOfFeature(feature) != category) return malformed(feature + " is not a " + categoryName + " restriction");
            Dictionary& into = categoryIn(combined, *category);
            // Looked up before anything is written for this feature, so the cases below can tell
            // the first source from a later one.
            auto existing = into.find(feature);
            switch (*category) {
            case Category::Bool: {
                auto value = entry.boolAt(kRestrictedBoolValueKey);
                if (!value) return malformed(feature + " has no boolean value");
                const bool preference = preferenceOf(feature);
                // The first source sets the value, and a later one replaces it only with the
                // preferred value. For the camera, where false is preferred, true then false gives
                // false, and a further true changes nothing, so the order of sources does not
                // matter.
                if (existing == into.end() || *value == preference)
                    into[feature] = Value(Dictionary{{key(kRestrictedBoolValueKey), *value}, {key(kRestrictedBoolPreferenceKey), preference}});
                break;
            }
            case Category::Value: {
                const Value* value = entry.find(kRestrictedValueValueKey);
                if (!value || !value->isNumber()) return malformed(feature + " has no number");
                const bool smaller = prefersSmaller(feature);
                const Value* old = existing == into.end() ? nullptr : existing->second.find(kRestrictedValueValueKey);
                // Numbers are compared as doubles, but the stored value keeps its own type. On a
                // tie the older one stays. For failed attempts, sources of 10, 6 and 8 give 6; for
                // minimum length, 4, 6 and 5 give 6.
                const bool replace = !old || (smaller ? value->asDouble() < old->asDouble() : value->asDouble() > old->asDouble());
                if (replace)
                    into[feature] = Value(Dictionary{{key(kRestrictedValueValueKey), *value}, {key(kRestrictedValuePreferSmallerValuesKey), smaller}});
                break;
            }
            case Category::Intersection:
            case Category::Union: {
                const std::string_view valuesKey = *category == Category::Intersection ? kIntersectionValuesKey : kUnionValuesKey;
                const Array* values = entry.arrayAt(valuesKey);
                if (!values) return malformed(feature + " has no values");
                const Array* old = existing == into.end() ? nullptr : existing->second.arrayAt(valuesKey);
                // `old` points into the entry that the next statement replaces, so the merged list
                // must be complete first. The first source's list is taken as it stands. Lists {a,
                // b} and {b, c} become {b} as an intersection and {a, b, c} as a union. An
                // intersection that has become empty is still stored, so a later source cannot
                // widen it again.
                Array merged = !old ? *values : *category == Category::Intersection ? intersect(*old, *values) : unite(*old, *values);
                into[feature] = Value(Dictionary{{key(valuesKey), Value(std::move(merged))}});
                break;
            }
            }
        }
    }
    return {};
}

common::Result<void> addClients(Dictionary& combined, const Dictionary& clients) {
    for (const auto& [uuid, entry] : clients) {
        const Value* truth = entry.find(kClientRestrictionsTruth);
        // A client may be recorded without any restrictions of its own; it then adds nothing and
        // is not an error.
        if (!truth) continue;
        if (!truth->dictionary()) return malformed("the truth of client " + uuid + " is not a dictionary");
        TRY(addSource(combined, *truth->dictionary()));
    }
    return {};
}

}  // namespace

std::string_view categoryKey(Category category) {
    switch (category) {
    case Category::Bool: return kRestrictedBoolKey;
    case Category::Value: return kRestrictedValueKey;
    case Category::Intersection: return kIntersectionKey;
    case Category::Union: return kUnionKey;
    }
    // Reached only by a value outside the four enumerators; the switch returns for each of those.
    return kRestrictedBoolKey;
}

const Dictionary& defaultRestrictions() {
    // Built on the first call and shared afterwards. Initialisation of a local static is
    // thread-safe, and the dictionary lives until exit, so entryOf pointers into it stay valid
    // while the program runs.
    static const Dictionary defaults = makeDefaults(false);
    return defaults;
}

const Dictionary& defaultSettings() {
    static const Dictionary defaults = makeDefaults(true);
    return defaults;
}

std::optional<Category> categoryOfFeature(std::string_view feature) {
    // Tests for the entry, not its contents, since list features have empty entries in the
    // defaults.
    for (Category c : kCategories)
        if (entryOf(defaultRestrictions(), c, feature)) return c;
    return std::nullopt;
}

common::Result<CombinedRestrictions> restrictionsWithCurrentRestrictions(const Dictionary& current, const Dictionary& systemProfileRestrictions,
                                                                         const Dictionary& userProfileRestrictions,
                                                                         const Dictionary& systemClientRestrictions,
                                                                         const Dictionary& userClientRestrictions) {
    // Starts from nothing rather than from `current`, so a restriction disappears once no source
    // names it any more. `current` serves only for the comparison below.
    Dictionary combined;
    TRY(addSource(combined, systemProfileRestrictions));
    TRY(addSource(combined, userProfileRestrictions));
    TRY(addClients(combined, systemClientRestrictions));
    TRY(addClients(combined, userClientRestrictions));
    // Must be computed before `combined` is moved into the result.
    const bool changed = combined != current;
    return CombinedRestrictions{std::move(combined), changed};
}

common::Result<Dictionary> combineRestrictionDictionaries(const std::vector<Dictionary>& sources) {
    Dictionary combined;
    // No sources give an empty dictionary, and the first malformed source ends the merge with its
    // error.
    for (const Dictionary& source : sources) TRY(addSource(combined, source));
    return combined;
}

Dictionary newEffectiveSettingsByApplyingRestrictions(const Dictionary& restrictions, const Dictionary& settings) {
    // Built from the tables and not copied from `settings`, so a key or feature of the settings
    // that the tables do not list is left out.
    Dictionary effective;
    for (const BoolDefault& d : kBoolDefaults) {
        const Value* set = entryOf(settings, Category::Bool, d.feature);
        bool value = set ? set->boolAt(kRestrictedBoolValueKey).value_or(d.value) : d.value;
        if (const Value* r = entryOf(restrictions, Category::Bool, d.feature)) {
            // A restricted boolean counts only when it is the preferred value. For the camera, a
            // restriction of false overrides the user's true, but a restriction of true leaves the
            // user's false alone.
            if (auto restricted = r->boolAt(kRestrictedBoolValueKey); restricted && *restricted == d.preference) value = *restricted;
        }
        categoryIn(effective, Category::Bool)[key(d.feature)] = Value(Dictionary{{key(kRestrictedBoolValueKey), value}});
    }
    for (const ValueDefault& d : kValueDefaults) {
        const Value* set = entryOf(settings, Category::Value, d.feature);
        const Value* setValue = set ? set->find(kRestrictedValueValueKey) : nullptr;
        // A setting that is not a number falls back to the default, so the comparisons below
        // always work on numbers.
        Value value = setValue && setValue->isNumber() ? *setValue : Value::int64(d.value);
        const Value* r = entryOf(restrictions, Category::Value, d.feature);
        const Value* restricted = r ? r->find(kRestrictedValueValueKey) : nullptr;
        if (restricted && restricted->isNumber()) {
            const bool restrictedWins = d.preferSmaller ? restricted->asDouble() < value.asDouble() : restricted->asDouble() > value.asDouble();
            // A user's number gives way only to a stricter one, but the plain default gives way to
            // any restriction. For failed attempts, 5 from the user against a restriction of 10
            // stays 5, while with nothing set the restriction of 10 replaces the default 11, and
            // one of 20 would too.
            if (restrictedWins || !setValue) value = *restricted;
        }
        categoryIn(effective, Category::Value)[key(d.feature)] = Value(Dictionary{{key(kRestrictedValueValueKey), value}});
    }
    for (Category c : {Category::Intersection, Category::Union}) {
        const std::string_view valuesKey = c == Category::Intersection ? kIntersectionValuesKey : kUnionValuesKey;
        const std::span<const std::string_view> features =
            c == Category::Intersection ? std::span<const std::string_view>(kIntersectionFeatures) : std::span<const std::string_view>(kUnionFeatures);
        for (std::string_view f : features) {
            const Value* set = entryOf(settings, c, f);
            const Value* r = entryOf(restrictions, c, f);
            const Array* setValues = set ? set->arrayAt(valuesKey) : nullptr;
            const Array* restricted = r ? r->arrayAt(valuesKey) : nullptr;
            // Lists have no default, so a feature named by neither side stays absent. For an
            // intersection that differs from an empty list, which admits nothing.
            if (!setValues && !restricted) continue;
            // With one side given, its list is used unchanged; with both, the restriction narrows
            // an intersection and extends a union.
            Array values = !restricted ? *setValues : !setValues ? *restricted : c == Category::Intersection ? intersect(*setValues, *restricted) : unite(*setValues, *restricted);
            categoryIn(effective, c)[key(f)] = Value(Dictionary{{key(valuesKey), Value(std::move(values))}});
        }
    }
    return effective;
}

AppWhitelistState appWhitelistStateWithSettingsDictionary(const Dictionary& settings, const Dictionary& restrictions) {
    constexpr std::string_view kAppLockBundleIDs = "TGFeatureAppLockBundleIDs";
    const auto apps = featureValues(settings, Category::Intersection, kAppLockBundleIDs);
    if (!apps || apps->empty()) return AppWhitelistState::None;
    // Only an explicit yes counts; unset and no are treated alike.
    const bool multiple = restrictedBoolState(settings, kFeatureAppLockMultipleAppsAllowed) == 1;
    // The restrictions need only contain the list for it to count as enforced, even an empty one.
    // The apps themselves come from `settings`.
    if (!featureValues(restrictions, Category::Intersection, kAppLockBundleIDs))
        return multiple ? AppWhitelistState::UserChosenMultipleApps : AppWhitelistState::UserChosen;
    // Tested before `multiple`, so this state wins when both switches are on. A list the user
    // chose has already returned above, so the switch has no bearing there.
    if (restrictedBoolState(settings, kFeatureAppLockAccessWithoutPasscodeAllowed) == 1) return AppWhitelistState::EnforcedWithoutPasscode;
    return multiple ? AppWhitelistState::EnforcedMultipleApps : AppWhitelistState::Enforced;
}

Dictionary filterUserSettingsForPublicUse(const Dictionary& settings) {
    Dictionary filtered;
    // Names the categories to copy instead of those to remove, so a category added later stays out
    // of the public copy until it is listed here.
    for (Category c : {Category::Bool, Category::Value})
        if (auto it = settings.find(key(categoryKey(c))); it != settings.end()) filtered.insert(*it);
    return filtered;
}

const std::map<std::string, std::vector<std::string>, std::less<>>& explicitlyRestrictedAppsBySetting() {
    // The transparent comparator std::less<> allows lookups by string view without building a
    // std::string.
    static const std::map<std::string, std::vector<std::string>, std::less<>> apps{
        {std::string(kFeatureCameraAllowed), {"com.tamsor.camera"}},
    };
    return apps;
}

std::optional<std::string> effectiveSingleAppModeBundleID() { return std::nullopt; }

int restrictedBoolState(const Dictionary& settings, std::string_view feature) {
    const Value* entry = entryOf(settings, Category::Bool, feature);
    auto value = entry ? entry->boolAt(kRestrictedBoolValueKey) : std::nullopt;
    // An entry without a boolean value reads as unset, the same as no entry. RestrictionManager
    // casts these numbers to its BoolValue, so the two must stay in step.
    return !value ? 0 : *value ? 1 : 2;
}

bool applyImpliedSettings(Dictionary& settings, const Dictionary& current, const Dictionary& restrictions) {
    const int given = restrictedBoolState(settings, kFeatureDiagnosticsSubmissionAllowed);
    // The new settings take precedence over the current ones: a yes in `settings` hides a no in
    // `current`, which counts only when `settings` is silent. A no in the restrictions counts in
    // either case.
    const bool diagnosticsOff = given == 2 || (given == 0 && restrictedBoolState(current, kFeatureDiagnosticsSubmissionAllowed) == 2) ||
                                restrictedBoolState(restrictions, kFeatureDiagnosticsSubmissionAllowed) == 2;
    // When analytics is already no there is nothing to add, and the result is false. An explicit
    // yes does not stop the step below and is overwritten.
    if (!diagnosticsOff || restrictedBoolState(settings, "TGFeatureAppAnalyticsAllowed") == 2) return false;
    categoryIn(settings, Category::Bool)["TGFeatureAppAnalyticsAllowed"] = Value(Dictionary{{key(kRestrictedBoolValueKey), false}});
    return true;
}

// Returns whatever is stored under the value key without checking that it is a number. The result
// is a copy, so the dictionary may be a temporary, as it is in RestrictionManager.
std::optional<Value> restrictedValue(const Dictionary& settings, std::string_view feature) {
    const Value* entry = entryOf(settings, Category::Value, feature);
    const Value* value = entry ? entry->find(kRestrictedValueValueKey) : nullptr;
    return value ? std::optional<Value>(*value) : std::nullopt;
}

// Meant for the two list categories; anything other than Intersection is read with the union key.
// An empty list comes back as an empty array, not as none, which callers rely on to tell an
// intersection that admits nothing from one that is unset.
std::optional<Array> featureValues(const Dictionary& settings, Category category, std::string_view feature) {
    const Value* entry = entryOf(settings, category, feature);
    const Array* values = entry ? entry->arrayAt(category == Category::Intersection ? kIntersectionValuesKey : kUnionValuesKey) : nullptr;
    return values ? std::optional<Array>(*values) : std::nullopt;
}

}  // namespace platform::profiles
