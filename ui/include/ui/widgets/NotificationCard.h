#pragma once

// The small dark card that tells the user something: a success, warning or error message with its icon,
// an upper-case title, a close button and an optional link.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Buttons.h"
#include "ui/widgets/Cards.h"

namespace QLN
{
class NotificationCard : public HeightAdaptiveCard,
                         public juce::Button::Listener,
                         public juce::ChangeBroadcaster,
                         public juce::DeletedAtShutdown
{
  public:
    // Values other than these three leave colour and icon as they are.
    enum NCMessageType
    {
        success = 0,
        warning = 1,
        error = 2
    };

    // The card's link. It opens https: links only, through xdg-open: links may come from the network.
    class Link : public juce::HyperlinkButton
    {
      public:
        void clicked() override;
    };

    NotificationCard();
    ~NotificationCard() override;

    // Shows the message: type colour and icon (types 0 to 2), link colour, card visible, change message.
    void setMessage(const juce::String& text, int type);
    // Empties the message, hides the link and the card, sends a change message.
    void hideMessage();
    void setLink(const juce::String& text, const juce::URL& url);
    void setTitle(const juce::String& text);

    juce::String getMessage() const { return message; }
    juce::String getTitle() const { return title; }
    juce::Colour getTypeColour() const { return typeColour; }
    const juce::Image& getIcon() const { return icon; }
    CancelButton& getCloseButton() { return closeButton; }
    Link& getLink() { return link; }

    // The close button: leaves a modal state with 0, empties and hides the card, sends a change message.
    void buttonClicked(juce::Button* button) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // The icon of a message type; an invalid image for other values.
    static juce::Image iconFor(int type);
    // The colour of a message type; transparent for other values.
    static juce::Colour colourFor(int type);

  protected:
    // The card base, the icon and the upper-case title, in light grey.
    void paintCardIconAndTitle(juce::Graphics& g);
    // Sets colour and icon for types 0 to 2 and colours the link.
    void applyType(int type);

    juce::String message;
    juce::String title;
    juce::Colour typeColour{juce::Colours::black};
    juce::Image icon;
    CancelButton closeButton;
    Link link;
};
} // namespace QLN
