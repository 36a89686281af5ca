/*
 * Keeps one list of event strings for the whole process; record() appends to it, prints and
 * flushes the line, then rebuilds the joined text from the full list when eventsLabel() returns a
 * label.
 */
#include "platform/ui/sample/SampleLog.h"

#include <cstdio>

#include "platform/ui/Label.h"
#include "platform/ui/sample/SampleApp.h"

namespace sample {

namespace {
std::vector<std::string>& store() {
    static std::vector<std::string> events;
    return events;
}
}  // namespace

void record(const std::string& event) {
    store().push_back(event);
    std::printf("sample: %s\n", event.c_str());
    std::fflush(stdout);
    std::string joined;
    for (const auto& e : store()) joined += (joined.empty() ? "" : ";") + e;
    if (auto* label = eventsLabel()) label->setText(joined);
}

const std::vector<std::string>& events() { return store(); }

}  // namespace sample
