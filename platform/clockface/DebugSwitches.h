#pragma once
// The framework's debug switches, in the face preference domain: whether the daemon runs as the
// snapshot testing tool ("DebugSnapshotTestingTool"), and the locale that tool shows faces in
// ("DebugLocaleOverride").

namespace platform::clockface {

bool isRunningSnapshotTestingTool();
// Applies "DebugLocaleOverride", when set, as this process's current locale.
void loadLocaleOverride();
// Snapshots: none is ever stale ("DebugDisableSnapshotting"); stored contexts are ignored at
// start ("DebugRegenerateAllSnapshots"); each image is also written to "/tmp/<key>.png"
// ("DebugWriteSnapshotsToDiskAsPNGs").
bool isSnapshottingDisabled();
bool regeneratesAllSnapshots();
bool writesSnapshotsToDiskAsPNGs();

}  // namespace platform::clockface
