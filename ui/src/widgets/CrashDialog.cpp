#include "ui/widgets/CrashDialog.h"

#include "ui/constants/Palette.h"
#include "ui/services/CrashReports.h"
#include "ui/services/Settings.h"

namespace QLN
{
const juce::String CrashDialog::dialogTitle("Crash Found");
const juce::String CrashDialog::explanationText(
    "Corvana 360 Sonodesk had a problem and crashed. To help us diagnose and fix the problem, you can send "
    "Corvana a crash report by pressing 'send' below.");
const juce::String CrashDialog::privacyText(
    "When you send us a crash report, we will receive information about what crashed,\n when it crashed, the "
    "version of our software you are using, your operating system and\n an anonymized device identifier.  We "
    "will use this to identify technical issues in the Corvana 360 Sonodesk.");

CrashDialog::CrashDialog()
{
    for (auto* b : {&viewButton, &sendButton})
    {
        b->addListener(this);
        addAndMakeVisible(b);
    }

    setTitle(dialogTitle);
    setTitleHidden(false);
    setAccentLineHidden(false);
    message = explanationText;
    typeColour = Palette::buttonLightGrey;
    icon = iconFor(warning);
    link.setColour(juce::HyperlinkButton::textColourId, typeColour);

    setVisible(true);
    sendChangeMessage();
    addToDesktop(juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses);

    centreWithSize(350, 210);
    setAlwaysOnTop(true);
    startTimer(66);
}

CrashDialog::~CrashDialog()
{
    stopTimer();
    for (auto* b : {&viewButton, &sendButton})
        b->removeListener(this);
}

void CrashDialog::buttonClicked(juce::Button* button)
{
    if (button == &viewButton)
    {
        showCrashLog();
        return;
    }
    if (button == &sendButton)
        runCrashReportRoutine();
    else if (button == &closeButton)
        discardCrashLog();
    else
        return;
    delete this;
}

void CrashDialog::timerCallback()
{
    if (!getCrashLogFile().existsAsFile())
        delete this;
}

void CrashDialog::paint(juce::Graphics& g)
{
    const int w = getWidth();
    const int h = getHeight();
    // The title is dialogTitle, set by the constructor.
    paintCardIconAndTitle(g);

    const int textHeight = (int)((h - 50 - 10 - 60) / 2);
    g.setFont(juce::Font(13.0f, juce::Font::plain));
    g.drawFittedText(explanationText, 10, 50, w - 20, textHeight, juce::Justification::topLeft, 5, 1.0f);

    const juce::Colour rule(76, 76, 76);
    g.setColour(rule);
    g.drawLine(10.0f, (float)(h / 2 + 40), (float)(w - 10), (float)(h / 2 + 40), 1.0f);
    g.setFont(juce::Font(9.0f, juce::Font::plain));
    g.drawFittedText(privacyText, 10, (int)(h / 2 + 40 + 10), w - 20, textHeight,
                     juce::Justification::topLeft, 4, 1.0f);
}

void CrashDialog::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    closeButton.setBounds(w - 30, 5, 30, 30);
    viewButton.setBounds(w / 2 - 120, h / 2, 110, 30);
    sendButton.setBounds(w / 2 + 10, h / 2, 110, 30);
    repaint();
}
} // namespace QLN
