#pragma once

// A labelled combo box with its own listener interface. Listeners are told last registered first, and
// the notification stops when one of them deletes the combo box.

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Label.h"

namespace QLN
{
class ComboBox : public juce::Component, public juce::ComboBox::Listener
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void comboBoxPopupOpened(ComboBox*) {}
        virtual void comboBoxPopupClosed(ComboBox*) {}
        virtual void comboBoxChanged(ComboBox*, int selectedItemIndex, juce::String itemText)
        {
            juce::ignoreUnused(selectedItemIndex, itemText);
        }
    };

    // The JUCE combo box inside; it shows its popup menu itself so that the owner's listeners hear of it.
    class ComboInternal : public juce::ComboBox
    {
      public:
        explicit ComboInternal(QLN::ComboBox& owner);
        void showPopup() override;
        bool isPopupShowing() const { return popupShowing; }

      private:
        void popupClosed(int result);

        QLN::ComboBox& owner;
        bool popupShowing = false;
    };

    ComboBox();
    ~ComboBox() override;

    void setLabelText(const juce::String& text);
    void addItem(const juce::String& text, int itemId);
    void addItemList(const juce::StringArray& items, int firstItemIdOffset);
    int getNumItems() const;
    juce::String getItemText(int index) const;
    int getSelectedId() const;
    int getSelectedItemIndex() const;
    void setSelectedId(int itemId, juce::NotificationType notification);
    void changeItemText(int itemId, const juce::String& text);
    void setItemEnabled(int itemId, bool enabled);
    bool isItemEnabled(int itemId) const;
    int indexOfItemId(int itemId) const;
    void setTextWhenNothingSelected(const juce::String& text);
    void clear(juce::NotificationType notification);
    void setBackgroundColour(juce::Colour colour);
    // Adds a section heading; an empty text adds nothing.
    void addSectionHeading(const juce::String& text);
    void setLabelWidth(float width);
    float getLabelWidth() const;
    // Takes the label out of the component or puts it back; the layout is not redone.
    void setLabelHidden(bool hidden);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void resized() override;

    ComboInternal& getInternalCombo() { return combo; }
    Label& getLabel() { return label; }

  private:
    friend class ComboInternal;
    void comboBoxChanged(juce::ComboBox*) override;
    // Calls `call` for every listener, last registered first, until the combo box is deleted.
    template <typename Call> void notify(Call call);

    ComboInternal combo;
    Label label;
    juce::Array<Listener*> listeners;
    float labelWidth = 110.0f;
    bool labelHidden = false;
};
} // namespace QLN
