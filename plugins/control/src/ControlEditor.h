#pragma once

#include "plugincommon/WebPageEditor.h"
#include "ui/look/Logos.h"

namespace QLN::Audio
{

/** The control plug-in's editor: the logo above the address of the instance's control page, which it
    opens in the system's browser. */
class ControlEditor : public UI::WebPageEditor
{
  public:
    ControlEditor(juce::AudioProcessor& processor, int uiServerPort, int instanceIndex);

    void resized() override;

    /** "http://127.0.0.1:<port>/controller/index.html?idx=<instance index>". */
    static juce::String pageAddress(int port, int instanceIndex);

    ControlLogo logo;
};

} // namespace QLN::Audio
