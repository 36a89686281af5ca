#pragma once
// Keeps the key bag unlocked while a profile is installed: one device lock assertion
// ("RemoteProfile", 600 s) for the whole process. Creating an object holds it (asynchronously:
// the caller does not wait for the key bag); destroying any object releases it (synchronously).

#include "platform/dispatch/Queue.h"

namespace tavrind {

class TGKeybagUnlockAssertion {
public:
    TGKeybagUnlockAssertion() { holdAssertion(); }
    ~TGKeybagUnlockAssertion() { releaseAssertion(); }
    TGKeybagUnlockAssertion(const TGKeybagUnlockAssertion&) = delete;
    TGKeybagUnlockAssertion& operator=(const TGKeybagUnlockAssertion&) = delete;

    // Keeps the object alive until the point of the call.
    void touch() const {}

    static void holdAssertion();
    static void releaseAssertion();
    static const platform::Queue& assertionHoldQueue();
};

}  // namespace tavrind
