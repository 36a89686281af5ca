#pragma once
// Renders faces into snapshot images without a display: the same face, options and context
// always give the same bytes (a small text image of what would be drawn). The debug
// preference "DebugSnapshotBlankComplicationStyles" (face domain, an array of style numbers)
// makes faces of those styles report a complication that was still blank. Renders are counted.

#include <cstdint>
#include <optional>

#include "common/core/Callback.h"
#include "common/value/Value.h"
#include "platform/clockface/Face.h"
#include "platform/clockface/SnapshotContext.h"
#include "platform/dispatch/Queue.h"

namespace platform::clockface {

class FaceSnapshotter {
public:
    // Whether a complication was blank, and the image.
    using Completion = common::OnceCallback<void(bool blankComplication, std::optional<common::Bytes> image)>;

    FaceSnapshotter();
    // Renders in the current context on the snapshotter's queue; the completion runs there.
    void provideSnapshotOfFace(const Face& face, const common::Dictionary& options, Completion completion) const;
    // Builds what would draw the face (a render whose image is dropped), on the caller's thread.
    void viewControllerForFace(const Face& face, const common::Dictionary& options) const;

    static common::Bytes render(const Face& face, const common::Dictionary& options, const SnapshotContext& context);
    static bool rendersBlankComplication(const Face& face);
    // Renders made by this process so far.
    static std::uint64_t renderCount();

private:
    Queue queue_;
};

}  // namespace platform::clockface
