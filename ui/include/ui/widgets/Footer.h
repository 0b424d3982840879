#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace QLN
{
// The version in the bottom right corner of a window; plug-in editors also show their format at the left.
// It lets every mouse click through.
class QLNFooter : public juce::Component
{
  public:
    // showFormat: the plug-ins' footer, which draws "ambiX" before the version.
    explicit QLNFooter(bool showFormat = false);
    void paint(juce::Graphics& g) override;

    // "v" and the suite's version.
    static juce::String versionText();

  private:
    bool showFormat;
};
} // namespace QLN
