/*
 * Turns a face, its options and a snapshot context into bytes, either on a private serial queue
 * with a completion or directly on the caller's thread. Both ways go through the static render,
 * which also counts the call. The queued work uses copies and static functions, so it does not
 * refer to the snapshotter.
 */
#include "platform/clockface/FaceSnapshotter.h"

#include <atomic>

#include "common/plist/PropertyList.h"
#include "common/prefs/Preferences.h"
#include "platform/clockface/ClockFaceNames.h"

namespace platform::clockface {

namespace {

// Relaxed order is enough because the number is a plain count and guards no other data.
std::atomic<std::uint64_t> renders{0};

std::string json(const common::Value& value) {
    auto text = common::plist::writeJson(value, {.dataAsBase64 = true, .datesAsIso8601 = true, .uuidsAsStrings = true});
    return text ? *text : std::string("null");
}

}  // namespace

FaceSnapshotter::FaceSnapshotter() : queue_(Queue::serial("com.tamsor.tiklotimekit.facesnapshotter")) {}

void FaceSnapshotter::provideSnapshotOfFace(const Face& face, const common::Dictionary& options, Completion completion) const {
    // The face and options are copied, so later changes by the caller do not reach the image. The
    // context is read when the work runs, not when it is queued.
    queue_.async([face, options, completion = std::move(completion)]() mutable {
        bool blank = rendersBlankComplication(face);
        std::move(completion)(blank, render(face, options, SnapshotContext::current()));
    });
}

void FaceSnapshotter::viewControllerForFace(const Face& face, const common::Dictionary& options) const {
    (void)render(face, options, SnapshotContext::current());
}

common::Bytes FaceSnapshotter::render(const Face& face, const common::Dictionary& options, const SnapshotContext& context) {
    renders.fetch_add(1, std::memory_order_relaxed);
    common::Value face_ = face.jsonObjectRepresentation();
    // The creation date does not affect the drawing; removing it gives faces that differ only in
    // that date the same bytes.
    if (common::Dictionary* members = face_.dictionary()) members->erase("creationDate");
    // The key's presence decides, not its value: even false under it leaves out the monogram.
    const bool unadorned = options.find(kSnapshotUnadornedContentKey) != options.end();
    common::Dictionary drawn{{"face", face_},
                             {"options", common::Value(options)},
                             {"locale", context.locale},
                             {"calendar", context.calendar},
                             {"uses24hTime", context.uses24hTime},
                             {"enhanceTextLegibility", context.enhanceTextLegibilityEnabled}};
    if (face.resourceDirectory()) drawn["resourceDirectory"] = *face.resourceDirectory();
    if (context.monogram && !unadorned) drawn["monogram"] = *context.monogram;
    std::string text = "snapshot 1\n" + json(common::Value(std::move(drawn))) + "\n";
    return common::Bytes(text.begin(), text.end());
}

bool FaceSnapshotter::rendersBlankComplication(const Face& face) {
    auto prefs = common::prefs::Preferences::forDomain(kFacePreferencesDomain);
    auto styles = prefs ? prefs->copyValue(kDebugSnapshotBlankComplicationStylesKey) : std::nullopt;
    if (!styles || !styles->array()) return false;
    for (const common::Value& style : *styles->array())
        if (style.asInt64() == face.faceStyle()) return true;
    return false;
}

std::uint64_t FaceSnapshotter::renderCount() { return renders.load(std::memory_order_relaxed); }

}  // namespace platform::clockface
