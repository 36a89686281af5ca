/*
 * Declares cells that build their own subviews and hand them out, so that the list can fill in
 * text and pictures. Heights and title frames are static functions and can be asked for without a
 * cell. The list then pushes state in through setProgress, setIsComplete and setSelected, and
 * layoutSubviews places what is there. Check mark image views are made on demand, so their
 * accessors can return null.
 */
#pragma once
// The guided tour's list cells: the header (the first sync's progress ring, shared by every
// header cell, and the tour's title, turning once to its completed state with a check mark) and
// the exercise row (a rounded tile with a picture, a title of at most two lines and a small
// check mark once the exercise is done), with the row's response to the curved list's easing.
// Main thread.

#include <memory>
#include <optional>
#include <string>

#include "platform/ui/Color.h"
#include "platform/ui/CurvedCollectionView.h"
#include "platform/ui/Font.h"

namespace platform::companionsetup {
// Forward declarations suffice because these types appear here only behind pointers. Code that
// uses the ring, labels or images must include their headers itself.
class OYCalvrenProgressView;
}
namespace platform::ui {
class Image;
class ImageView;
class Label;
}  // namespace platform::ui

namespace tiklowelko {

// The large mark that a header cell places on the progress ring. Its image is drawn for each view
// that gets checked, unlike the indicator's shared one.
class OYGuidedTourCheckmarkView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYGuidedTourCheckmarkView, platform::ui::View)
public:
    OYGuidedTourCheckmarkView() = default;
    platform::ui::Size sizeThatFits(platform::ui::Size) const override { return {28, 28}; }
    void setChecked(bool checked);
    std::shared_ptr<const platform::ui::Image> checkmarkImage() const;
    // Null until setChecked(true) is first called; afterwards the view remains and may be hidden.
    const std::shared_ptr<platform::ui::ImageView>& checkmarkImageView() const { return checkmarkImageView_; }

private:
    std::shared_ptr<platform::ui::ImageView> checkmarkImageView_;
};

// The small mark in a row's top corner. Completion is kept as a flag apart from the image view, so
// it can be read whether or not a mark was ever made.
class OYExerciseCompleteIndicatorView : public platform::ui::View {
    WRIST_RUNTIME_CLASS(OYExerciseCompleteIndicatorView, platform::ui::View)
public:
    OYExerciseCompleteIndicatorView() = default;
    // Static so that a row's title can be measured around the mark without an instance.
    static platform::ui::Size size() { return {24, 24}; }
    platform::ui::Size sizeThatFits(platform::ui::Size) const override { return size(); }
    void setIsComplete(bool complete);
    bool isComplete() const { return isComplete_; }
    const std::shared_ptr<platform::ui::ImageView>& checkmarkImageView() const { return checkmarkImageView_; }

private:
    static std::shared_ptr<const platform::ui::Image> checkmarkImage();
    bool isComplete_ = false;
    std::shared_ptr<platform::ui::ImageView> checkmarkImageView_;
};

// Progress lives in the shared ring, so setting it on one header changes what all of them show.
// Title and mark belong to the cell: a new header starts with the unfinished title until its own
// setProgress receives 1 or more.
class OYGuidedTourCollectionViewHeaderCell : public platform::ui::CollectionViewCell {
    WRIST_RUNTIME_CLASS(OYGuidedTourCollectionViewHeaderCell, platform::ui::CollectionViewCell)
public:
    explicit OYGuidedTourCollectionViewHeaderCell(platform::ui::Rect frame = {});
    // The one ring every header cell shows.
    static const std::shared_ptr<platform::companionsetup::OYCalvrenProgressView>& progressView();
    static const platform::ui::Font& headerLabelFont();
    // Progress picks both the title to measure and the minimum height, so a header needs its
    // height asked for again when it completes.
    static double heightForProgress(float progress);

    void layoutSubviews() override;
    void setProgress(float progress);
    const std::shared_ptr<platform::ui::Label>& headerLabel() const { return headerLabel_; }
    // A subview of the ring, not of the content view, so it moves with the ring.
    const std::shared_ptr<OYGuidedTourCheckmarkView>& checkmarkView() const { return checkmarkView_; }

private:
    std::shared_ptr<platform::ui::Label> headerLabel_;
    std::shared_ptr<OYGuidedTourCheckmarkView> checkmarkView_;
};

// The caller sets the picture and title through imageView() and textLabel(); the cell derives
// their frames from them and keeps only the completion flag itself.
class OYGuidedTourCollectionViewCell : public platform::ui::CollectionViewCell {
    WRIST_RUNTIME_CLASS(OYGuidedTourCollectionViewCell, platform::ui::CollectionViewCell)
public:
    explicit OYGuidedTourCollectionViewCell(platform::ui::Rect frame = {});

    static double sidePadding();
    static double topBottomPadding();
    static double imageBottomBaselineOffset();
    static double expandedTextBaselineOffset();
    static double checkSidePadding();
    static const platform::ui::Font& textLabelFont();
    static platform::ui::Color defaultBackgroundColor();
    static platform::ui::Color selectedBackgroundColor();
    // The result is in the cell's coordinates for a cell of the given width; image may be null.
    static platform::ui::Rect textLabelFrameForCellWithWidth(double width, const platform::ui::Image* image, const std::string& text,
                                                             bool isRTL);
    static double heightForCellWithWidth(double width, const platform::ui::Image* image, const std::string& text);

    void setSelected(bool selected) override;
    void setIsComplete(bool complete);
    bool isComplete() const { return isComplete_; }
    void prepareForReuse() override;
    void layoutSubviews() override;
    // Easing 0 leaves the row at full size and opaque; its sign chooses the edge the row shrinks
    // towards.
    void applyLayoutAttributes(const platform::ui::CollectionLayoutAttributes& attributes) override;

    const std::shared_ptr<platform::ui::Label>& textLabel() const { return textLabel_; }
    const std::shared_ptr<platform::ui::ImageView>& imageView() const { return imageView_; }
    const std::shared_ptr<OYExerciseCompleteIndicatorView>& completeIndicator() const { return completeIndicator_; }

private:
    void updateCompletionIndicator();
    // Kept across reuse, and passed to the indicator by updateCompletionIndicator.
    bool isComplete_ = false;
    std::shared_ptr<platform::ui::Label> textLabel_;
    std::shared_ptr<platform::ui::ImageView> imageView_;
    std::shared_ptr<OYExerciseCompleteIndicatorView> completeIndicator_;
};

}  // namespace tiklowelko
