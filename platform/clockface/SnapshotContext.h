#pragma once
// The conditions a face snapshot depends on, and what a face says about its snapshots: the
// keys it names them by, whether it wants a picture without its time and complications
// (unadorned), and whether a picture rendered in one context is stale in another. Contexts
// archive (secure coding) as "YTKFaceSnapshotContext"; the daemon keeps them by snapshot key.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/archive/Archivable.h"
#include "common/core/Result.h"
#include "platform/clockface/Face.h"

namespace platform::clockface {

// The snapshotter's options: the face alone, without the system's chrome; without time and
// complications either.
inline constexpr std::string_view kSnapshotUIOnlyKey = "YTKSnapshotUIOnlyKey";
inline constexpr std::string_view kSnapshotUnadornedContentKey = "YTKSnapshotUnadornedContentKey";

class SnapshotContext final : public common::archive::Archivable {
public:
    static constexpr std::string_view kArchiveClassName = "YTKFaceSnapshotContext";

    // The device now: date, its locale's calendar and clock, the custom monogram, the build,
    // the time-zone rules, text legibility and the lunar calendar's locale.
    static SnapshotContext current();

    common::Date date;
    std::string calendar;
    std::optional<std::string> location;  // "latitude,longitude"; none while no location is known
    std::optional<std::string> monogram;
    std::string locale;
    bool uses24hTime = false;
    std::string buildVersion;
    std::string tzVersion;
    bool enhanceTextLegibilityEnabled = false;
    std::optional<std::string> lunarCalendarLocaleID;

    bool localeMatchesContext(const SnapshotContext& other) const { return locale == other.locale; }
    bool buildVersionMatchesContext(const SnapshotContext& other) const { return buildVersion == other.buildVersion; }
    friend bool operator==(const SnapshotContext& a, const SnapshotContext& b);

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encode(common::archive::Encoder& encoder) const override;
    common::Result<void> decode(common::archive::Decoder& decoder) override;
};

// The face's picture of the day (its style, configuration and resources), and its unadorned one.
std::string dailySnapshotKey(const Face& face);
std::string unadornedSnapshotKey(const Face& face);
// Faces that show pictures of their own (a resource directory) also want them unadorned.
bool wantsUnadornedSnapshot(const Face& face);
// Whether a picture of `face` made in `context` no longer shows it as it would look in
// `current`: another day, locale, clock, calendar, build, time-zone rules, monogram,
// legibility setting, location or lunar locale.
bool snapshotContextIsStale(const Face& face, const SnapshotContext& context, const SnapshotContext& current);
// Faces that look the same: style, configuration and resources.
bool isEquivalentToFace(const Face& a, const Face& b);

// The daemon's two snapshot archives: contexts by key ("NSMutableDictionary" of "NSString"
// keys and contexts) and keys ("NSMutableArray" of "NSString"). Reading checks every entry.
common::Result<common::Value> archiveSnapshotContexts(const std::map<std::string, SnapshotContext>& contexts);
common::Result<std::map<std::string, SnapshotContext>> unarchiveSnapshotContexts(const common::Value& archive);
common::Result<common::Value> archiveSnapshotKeys(const std::vector<std::string>& keys);
common::Result<std::vector<std::string>> unarchiveSnapshotKeys(const common::Value& archive);

}  // namespace platform::clockface
