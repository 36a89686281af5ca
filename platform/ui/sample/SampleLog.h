#pragma once
// What the sample has seen, in order: kept, shown in the "events" label on top of the window
// (joined by ";", so the UI driver's tree carries it) and written to standard output.

#include <string>
#include <vector>

namespace sample {

void record(const std::string& event);
const std::vector<std::string>& events();

}  // namespace sample
