#pragma once

// A layer over a whole window that dims it and centres one card with a title, a message and an action
// button that opens a web link.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/NotificationCard.h"

namespace QLN
{
class ErrorOverlay : public juce::Component, public juce::ChangeListener
{
  public:
    class OverlayCard : public NotificationCard
    {
      public:
        OverlayCard();
        ~OverlayCard() override;

        // Text, visibility and link of the action button.
        void setDownloadButton(bool visible, const juce::String& text, const juce::URL& url);
        // Hides the card; the action button then opens its link (https only) when it has one.
        void buttonClicked(juce::Button* button) override;
        void paint(juce::Graphics& g) override;
        void resized() override;

        juce::TextButton& getDownloadButton() { return downloadButton; }
        juce::URL getDownloadUrl() const { return downloadUrl; }

        static const juce::String titleText;

      private:
        juce::TextButton downloadButton;
        juce::URL downloadUrl;
    };

    ErrorOverlay();
    ~ErrorOverlay() override;

    // Shows the text on the card; a non-empty link text also sets the action button to that link.
    void showInfo(juce::String text, juce::String linkText, juce::URL link);
    // Shows the text on the card as an error.
    void showError(const juce::String& text);

    void changeListenerCallback(juce::ChangeBroadcaster* source) override;
    void resized() override;
    void paint(juce::Graphics& g) override;

    OverlayCard& getCard() { return card; }

    // Number of lines the card is sized for: 2 to 10.
    static int cardLinesFor(const juce::String& text);

  private:
    juce::String text;
    OverlayCard card;
};
} // namespace QLN
