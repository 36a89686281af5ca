// UISample: the UI toolkit's sample app.

#include "platform/ui/Application.h"
#include "platform/ui/app/ApplicationMain.h"
#include "platform/ui/sample/SampleApp.h"

// Both classes are passed by runtime name, taken from the classes themselves, so renaming one
// needs no matching string here.
int main(int argc, char** argv) {
    return platform::ui::applicationMain(argc, argv, platform::ui::Application::runtimeClass().name(),
                                         sample::SampleDelegate::runtimeClass().name());
}
