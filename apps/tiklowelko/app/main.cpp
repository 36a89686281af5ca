// tiklowelko: the setup and pairing app, which the shell starts on a device not yet set up.

#include "apps/tiklowelko/app/SetupAppDelegate.h"
#include "platform/ui/GUICApplication.h"
#include "platform/ui/app/ApplicationMain.h"

int main(int argc, char** argv) {
    return platform::ui::applicationMain(argc, argv, platform::ui::GUICApplication::runtimeClass().name(),
                                         tiklowelko::SetupAppDelegate::runtimeClass().name());
}
