#pragma once
// quarrishd: installs the apps the phone streams over the install link, reports the wrist's apps
// to the phone, installs system apps and serves the wrist's clients. The start brings the
// components up in order, within one transaction; the launch service ends the daemon when idle.

namespace quarrishd {

class QuarrishDaemon {
public:
    static QuarrishDaemon& shared();

    // The whole start, on the main thread, before the run loop.
    void start();

private:
    QuarrishDaemon() = default;
    void createDataDirectory();
    void listenForNotifications();
};

}  // namespace quarrishd
