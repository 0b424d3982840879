#pragma once

// The base of every view in which the user moves the spatialiser's sources with the mouse: seven pucks,
// their wrap-around twins and direction arrows, the mouse gestures that write the source parameters, and
// the placing of the pucks from those parameters. A concrete view supplies its geometry.

#include <array>

#include <juce_gui_basics/juce_gui_basics.h>

#include "editor/PannerArrowTracker.h"
#include "editor/PannerTracker.h"
#include "geometry/QLQuat.h"

namespace QLN
{
class AudioParameter;
class SpatialiserViewModel;

class PannerUI : public juce::Component
{
  public:
    PannerUI(SpatialiserViewModel* model, bool addPucksAsChildren);
    ~PannerUI() override;

    virtual juce::Point<float> aedToPoint(const Aed& aed) = 0;
    virtual Aed pointToAed(juce::Point<float> p) = 0;
    virtual bool controlsAzimuth() = 0;
    virtual bool controlsElevation() = 0;
    virtual bool controlsDistance() = 0;
    virtual juce::String formatPuckLabel(const Aed& aed) = 0;
    virtual void onRefresh() {}
    virtual void puckMoved(PannerTracker& puck);
    virtual void applyAzimuthElevation(int source, float azimuth, float elevation);
    virtual void beginPuckGesture(PannerTracker& puck);
    virtual void endPuckGesture(PannerTracker& puck);

    // Pulls the input type, the selection and the source positions from the model.
    void refresh();
    void updateVisiblePucks(int inputType);
    void setSelectedSource(int source);
    void updatePucksFromParameters();

    juce::OwnedArray<PannerTracker>& getPucks() { return pucks; }
    juce::OwnedArray<PannerTracker>& getTwins() { return twins; }
    juce::OwnedArray<PannerArrowTracker>& getArrows() { return arrows; }
    juce::Array<juce::Component*> getPuckComponents();
    void removePucksFrom(juce::Component& parent);

    SpatialiserViewModel* getModel() const { return model; }
    void setGridVisible(bool visible);
    bool isGridVisible() const { return gridVisible; }
    void setWrapAround(bool wrap) { wrapAround = wrap; }
    bool isRectMode(int source) const;
    juce::Colour getAccentColour() const { return accentColour; }

    void mouseMove(const juce::MouseEvent& e) override;
    void mouseDown(const juce::MouseEvent& e) override;
    void mouseDrag(const juce::MouseEvent& e) override;
    void mouseUp(const juce::MouseEvent& e) override;
    void lookAndFeelChanged() override;
    void paintOverChildren(juce::Graphics& g) override;
    void childBoundsChanged(juce::Component* child) override;

  protected:
    // The source parameter at a position, null without a model.
    AudioParameter* sourceParameter(int source, int position) const;
    float sourceValue(int source, int position) const;

    juce::OwnedArray<PannerTracker> pucks;
    juce::OwnedArray<PannerTracker> twins;
    juce::OwnedArray<PannerArrowTracker> arrows;
    std::array<int, 7> rectMode{};
    SpatialiserViewModel* model;
    bool gridVisible = true;
    bool wrapAround = false;
    juce::Colour accentColour;

  private:
    void dragPucks(const juce::MouseEvent& e);
    void setGesture(int source, bool open);
};
} // namespace QLN
