#pragma once
// Multi-user state: whether the device runs several users and one is logged in, where the
// system's copy of the daemon's files lives, and the preference domains of each side. This
// device is single-user: both answers are false, so every record and token lives in the one
// user's domain and keychain, and the system path is never known.

#include <optional>
#include <string>
#include <string_view>

namespace zepd {

class ZEPMultiUserMode {
public:
    static ZEPMultiUserMode& sharedInstance();
    ZEPMultiUserMode(bool isMultiUser, bool loggedInUser) : multiUser_(isMultiUser), loggedIn_(loggedInUser) {}

    bool isMultiUser() const { return multiUser_; }
    bool isLoggedInUser() const { return loggedIn_; }
    bool isMultiAndLoggedIn() const { return multiUser_ && loggedIn_; }

    // What the shared instance is made with: the device's mode, and, on a multi-user device, whether
    // a user has logged in (the device was unlocked since it booted). Off when the device cannot say.
    static bool _getMultiUserMode();
    static bool _getIsCurrentlyLoggedIn();

private:
    bool multiUser_;
    bool loggedIn_;
};

class ZEPMultiUserFS {
public:
    static ZEPMultiUserFS& sharedInstance();
    explicit ZEPMultiUserFS(bool isMultiUser) : multiUser_(isMultiUser) {}

    bool isMultiUser() const { return multiUser_; }
    // The system container, asked of the container service on first use and kept; none while
    // the service has none (a single-user device has no system container), asked again next time.
    std::optional<std::string> systemPath();

private:
    bool multiUser_;
    std::optional<std::string> systemPathCache_;
};

class ZEPMultiUserPrefs {
public:
    static ZEPMultiUserPrefs& sharedInstance();
    explicit ZEPMultiUserPrefs(bool isMultiUser) : multiUser_(isMultiUser) {}
    std::string systemWithDomain(std::string_view domain) const { return std::string(domain); }
    std::string userWithDomain(std::string_view domain) const { return std::string(domain); }
    bool isMultiUser() const { return multiUser_; }

private:
    bool multiUser_;
};

// The boolean "supportsCriticalReliabilityFlushes" of "com.tamsor.zepd.overrides", read once.
bool ZEPCourierSupportsCriticalReliabilityFlushes();

}  // namespace zepd
