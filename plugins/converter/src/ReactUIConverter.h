#pragma once

#include "plugincommon/WebPageEditor.h"

namespace QLN::UI
{

/** The converter's editor: the title above the address of the instance's converter page, which it opens
    in the system's browser. */
class ReactUIConverter : public WebPageEditor
{
  public:
    ReactUIConverter(juce::AudioProcessor& processor, int uiServerPort, int instanceIndex);

    void resized() override;

    /** "http://127.0.0.1:<port>/converter/index.html?idx=<instance index>". */
    static juce::String pageAddress(int port, int instanceIndex);

    juce::Label title;
};

} // namespace QLN::UI
