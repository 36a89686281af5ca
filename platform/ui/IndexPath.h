#pragma once

#include <cstddef>

namespace platform::ui {

// A row (or item) of a section of a table or collection.
struct IndexPath {
    std::size_t section = 0;
    std::size_t row = 0;
    std::size_t item() const { return row; }
    friend bool operator==(const IndexPath&, const IndexPath&) = default;
    friend auto operator<=>(const IndexPath&, const IndexPath&) = default;
};

}  // namespace platform::ui
