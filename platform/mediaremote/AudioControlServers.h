#pragma once
// The wrist audio control framework's two servers that run inside the media remote daemon's
// process. Audio routing is not part of this platform: they start, log and serve nothing.

namespace platform::mediaremote {

class AudioControlDaemonServer {
public:
    static AudioControlDaemonServer& braskServer();
};

class AudioControlXPCServer {
public:
    static AudioControlXPCServer& server();
};

}  // namespace platform::mediaremote
