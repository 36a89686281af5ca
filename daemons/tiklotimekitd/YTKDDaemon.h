#pragma once
// The principal class of tiklotimekitd: class operations only, which choose the run mode, bring
// the daemon's services up in a fixed order and announce that the daemon has launched. Every
// service is a singleton owning its own queues (the collection and complication coordinators,
// the curators, the photo-library observer, the activity tracker, the sync controller outside
// store demo mode, the face snapshot coordinator); the start-up runs on its own serial queue
// while the main thread runs the main loop. As the snapshot testing tool only the snapshot
// service runs.

namespace tiklotimekitd {

class YTKDDaemon {
public:
    // Never returns while the daemon runs.
    static void run();
    static void runDaemon();
    static void runSnapshotTool();
};

}  // namespace tiklotimekitd
