#pragma once

// The draggable marker of one source on a panner: a numbered circle, or a resizable rectangle around an
// object that the source follows in the video.

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
class PannerTracker : public juce::Component, private juce::Timer
{
  public:
    // Keeps the tracker centred on its position while its rectangle is resized by the border.
    class PannerPositioner : public juce::Component::Positioner
    {
      public:
        explicit PannerPositioner(PannerTracker& tracker);
        void applyNewBounds(const juce::Rectangle<int>& newBounds) override;

      private:
        PannerTracker& tracker;
    };

    explicit PannerTracker(int index);
    ~PannerTracker() override;

    // The partner of this tracker (puck and wrap twin point at each other); sizes and grabbing pass on.
    void setLink(PannerTracker* partner) { link = partner; }
    PannerTracker* getLink() const { return link; }

    void setCentre(int x, int y);
    juce::Point<float> getCentre() const { return centre; }
    void setColour(juce::Colour c) { colour = c; }
    juce::Colour getColour() const { return colour; }
    int getIndex() const { return index; }
    void setSelected(bool shouldBeSelected);
    bool isSelected() const { return selected; }
    bool isGrabbed() const { return grabbed; }
    void setDirectional(bool shouldBeDirectional);
    bool isDirectional() const { return directional; }
    void setLabel(const juce::String& text) { label = text; }
    const juce::String& getLabel() const { return label; }
    bool isRectMode() const { return rectMode; }
    bool isTransitionPending() const { return transitionPending; }
    void setOnRelease(std::function<void(PannerTracker&)> callback) { onRelease = std::move(callback); }
    void setInteractionMode(int mode) { interactionMode = mode; }

    // A change gesture of the source's parameters is open (managed by the panner).
    bool isGestureOpen() const { return gestureOpen; }
    void setGestureOpen(bool open) { gestureOpen = open; }

    // The remembered tracking rectangle.
    juce::Rectangle<int> getRect() const { return rect; }
    void setRectSize(int width, int height);
    void setFromRectangle(juce::Rectangle<int> r);
    // Animated switch between circle and rectangle.
    void setRectMode(bool target);
    // Sets the grabbed state of this tracker and of its chain of links.
    void setGrabbed(bool value);

    juce::ResizableBorderComponent& getResizeBorder() { return border; }
    const juce::ComponentBoundsConstrainer& getConstrainer() const { return constrainer; }

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void mouseMove(const juce::MouseEvent& e) override;

  private:
    void timerCallback() override;
    void setCursors(const juce::MouseCursor& cursor);
    void paintCircle(juce::Graphics& g);
    void paintRectangle(juce::Graphics& g);
    // Draws index + 1 centred in `area`; the laid-out glyphs are kept while the area stays the same.
    void drawNumber(juce::Graphics& g, juce::Rectangle<float> area);

    PannerTracker* link = nullptr;
    juce::Point<float> centre;
    juce::Rectangle<int> rect{0, 0, 70, 50};
    int index;
    bool selected = false;
    bool grabbed = false;
    juce::Colour colour;
    juce::String label;
    bool directional = false;
    float sizeScale = 1.0f;
    bool gestureOpen = false;
    int interactionMode = 1;
    juce::ComponentAnimator animator;
    bool rectMode = false;
    bool transitionPending = false;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableBorderComponent border{this, &constrainer};
    std::function<void(PannerTracker&)> onRelease = [](PannerTracker&) {};
    juce::GlyphArrangement numberGlyphs;
    juce::Rectangle<float> numberArea;
};
} // namespace QLN
