/*
 * Creates the two audio control servers on first use, one instance each. The log line sits inside
 * the static's initializer, so it appears once per process however often the accessor is called,
 * and the instances are never destroyed.
 */
#include "platform/mediaremote/AudioControlServers.h"

#include "common/log/Log.h"

namespace platform::mediaremote {

namespace {

const common::Log kAudioControlLog{"com.tamsor.tiklomusic", "TikloAudioControl"};

}  // namespace

AudioControlDaemonServer& AudioControlDaemonServer::braskServer() {
    static AudioControlDaemonServer* server = [] {
        kAudioControlLog.log("Audio control daemon server started (no audio routes on this platform)");
        return new AudioControlDaemonServer();
    }();
    return *server;
}

AudioControlXPCServer& AudioControlXPCServer::server() {
    static AudioControlXPCServer* server = [] {
        kAudioControlLog.log("Audio control XPC server started (no audio routes on this platform)");
        return new AudioControlXPCServer();
    }();
    return *server;
}

}  // namespace platform::mediaremote
