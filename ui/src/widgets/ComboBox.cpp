#include "ui/widgets/ComboBox.h"

#include "ui/constants/Palette.h"

#include "ListenerCalls.h"

namespace QLN
{
template <typename Call> void ComboBox::notify(Call call)
{
    callListenersLastFirst(this, listeners, call);
}

ComboBox::ComboInternal::ComboInternal(QLN::ComboBox& o) : juce::ComboBox(juce::String()), owner(o) {}

void ComboBox::ComboInternal::showPopup()
{
    juce::Component::SafePointer<ComboInternal> self(this);
    owner.notify([this](QLN::ComboBox::Listener* l) { l->comboBoxPopupOpened(&owner); });
    if (self == nullptr)
        return;

    if (getNumItems() == 0)
    {
        hidePopup();
        return;
    }

    auto* menu = getRootMenu();
    const int selected = getSelectedId();
    for (juce::PopupMenu::MenuItemIterator it(*menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.itemID != 0)
            item.isTicked = item.itemID == selected;
    }

    popupShowing = true;
    menu->showMenuAsync(juce::PopupMenu::Options()
                            .withTargetComponent(this)
                            .withItemThatMustBeVisible(selected)
                            .withMinimumWidth(getWidth())
                            .withMaximumNumColumns(1)
                            .withStandardItemHeight(getHeight()),
                        [self](int result)
                        {
                            if (self != nullptr)
                                self->popupClosed(result);
                        });
}

void ComboBox::ComboInternal::popupClosed(int result)
{
    juce::Component::SafePointer<ComboInternal> self(this);
    popupShowing = false;
    // Lets the JUCE combo box open its menu again on the next click.
    hidePopup();
    repaint();
    owner.notify([this](QLN::ComboBox::Listener* l) { l->comboBoxPopupClosed(&owner); });
    if (self != nullptr && result != 0)
        setSelectedId(result, juce::sendNotificationAsync);
}

ComboBox::ComboBox() : combo(*this)
{
    combo.setColour(juce::ComboBox::backgroundColourId, Palette::cardBackground);
    combo.setColour(juce::ComboBox::textColourId, juce::Colours::white);
    combo.setColour(juce::ComboBox::outlineColourId, juce::Colours::transparentBlack);
    combo.setColour(juce::ComboBox::buttonColourId, juce::Colours::transparentBlack);
    combo.setColour(juce::ComboBox::arrowColourId, juce::Colours::white);
    addAndMakeVisible(combo);
    addAndMakeVisible(label);
    combo.addListener(this);
    setSize(350, 25);
}

ComboBox::~ComboBox()
{
    combo.removeListener(this);
}

void ComboBox::setLabelText(const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
}

void ComboBox::addItem(const juce::String& text, int itemId)
{
    combo.addItem(text, itemId);
}

void ComboBox::addItemList(const juce::StringArray& items, int firstItemIdOffset)
{
    combo.addItemList(items, firstItemIdOffset);
}

int ComboBox::getNumItems() const
{
    return combo.getNumItems();
}

juce::String ComboBox::getItemText(int index) const
{
    return combo.getItemText(index);
}

int ComboBox::getSelectedId() const
{
    return combo.getSelectedId();
}

int ComboBox::getSelectedItemIndex() const
{
    return combo.getSelectedItemIndex();
}

void ComboBox::setSelectedId(int itemId, juce::NotificationType notification)
{
    combo.setSelectedId(itemId, notification);
}

void ComboBox::changeItemText(int itemId, const juce::String& text)
{
    combo.changeItemText(itemId, text);
}

void ComboBox::setItemEnabled(int itemId, bool enabled)
{
    combo.setItemEnabled(itemId, enabled);
}

bool ComboBox::isItemEnabled(int itemId) const
{
    return combo.isItemEnabled(itemId);
}

int ComboBox::indexOfItemId(int itemId) const
{
    return combo.indexOfItemId(itemId);
}

void ComboBox::setTextWhenNothingSelected(const juce::String& text)
{
    combo.setTextWhenNothingSelected(text);
}

void ComboBox::clear(juce::NotificationType notification)
{
    combo.clear(notification);
}

void ComboBox::setBackgroundColour(juce::Colour colour)
{
    combo.setColour(juce::ComboBox::backgroundColourId, colour);
}

void ComboBox::addSectionHeading(const juce::String& text)
{
    if (text.isNotEmpty())
        combo.addSectionHeading(text);
}

void ComboBox::setLabelWidth(float width)
{
    labelWidth = width;
    resized();
}

float ComboBox::getLabelWidth() const
{
    return labelWidth;
}

void ComboBox::setLabelHidden(bool hidden)
{
    labelHidden = hidden;
    if (hidden)
        removeChildComponent(&label);
    else
        addAndMakeVisible(label);
}

void ComboBox::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void ComboBox::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void ComboBox::resized()
{
    if (labelHidden)
    {
        combo.setBounds(getLocalBounds());
        return;
    }
    label.setBounds(0, 0, (int)labelWidth, getHeight());
    combo.setBounds(label.getRight(), 0, getWidth() - label.getRight(), getHeight());
}

void ComboBox::comboBoxChanged(juce::ComboBox*)
{
    const int index = combo.getSelectedItemIndex();
    const juce::String text = combo.getItemText(index);
    notify([this, index, &text](Listener* l) { l->comboBoxChanged(this, index, text); });
}
} // namespace QLN
