#pragma once
// The wrist UI framework's application class: the principal class wrist apps name.

#include "platform/ui/Application.h"

namespace platform::ui {

class GUICApplication : public Application {
    WRIST_RUNTIME_CLASS(GUICApplication, Application)
};

}  // namespace platform::ui
