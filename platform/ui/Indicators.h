#pragma once
// The spinner and the page indicator.

#include "platform/ui/View.h"

namespace platform::ui {

class ActivityIndicatorView : public View {
    WRIST_RUNTIME_CLASS(ActivityIndicatorView, View)
public:
    // Style 0 is the large white spinner; others are smaller.
    explicit ActivityIndicatorView(int style = 0);
    // A spinner of a given size.
    explicit ActivityIndicatorView(Size size);
    int style() const { return style_; }
    void startAnimating() { animating_ = true; }
    void stopAnimating() { animating_ = false; }
    bool isAnimating() const { return animating_; }
    Size sizeThatFits(Size size) const override;
    void draw(Canvas& canvas) const override;
    std::optional<bool> describedSelection() const override { return animating_; }

private:
    int style_ = 0;
    Size size_;
    bool animating_ = false;
};

class PageIndicatorView : public View {
    WRIST_RUNTIME_CLASS(PageIndicatorView, View)
public:
    explicit PageIndicatorView(std::size_t pages = 0);
    std::size_t numberOfPages() const { return pages_; }
    void setNumberOfPages(std::size_t pages) { pages_ = pages; }
    std::size_t currentPage() const { return current_; }
    void setCurrentPage(std::size_t page) { current_ = page; }
    // Dots of 6 points, 4 apart.
    Size sizeThatFits(Size size) const override;
    void draw(Canvas& canvas) const override;
    std::string describedText() const override;

private:
    std::size_t pages_ = 0, current_ = 0;
};

}  // namespace platform::ui
