#include "ui/widgets/FileLoader.h"

#include "ListenerCalls.h"
#include "ui/constants/Palette.h"
#include "ui/services/SystemOpen.h"

namespace QLN
{
const juce::String FileLoader::showInFolderText("Show in Explorer");

FileLoader::FileLoader(const juce::String& wc, const juce::String& ph, bool fullPath)
    : wildcard(wc), placeholder(ph), showFullPath(fullPath)
{
    loadButton.setColour(juce::TextButton::buttonColourId, Palette::buttonLightGrey);
    loadButton.setColour(juce::TextButton::textColourOffId, juce::Colours::black);
    loadButton.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    loadButton.setConnectedEdges(juce::Button::ConnectedOnLeft | juce::Button::ConnectedOnRight);
    loadButton.setButtonText("Load");

    fileLabel.setColour(juce::Label::backgroundColourId, Palette::fieldBackground);
    fileLabel.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    fileLabel.setColour(juce::Label::textColourId, juce::Colours::darkgrey.brighter(0.4f));
    fileLabel.setText(placeholder, juce::dontSendNotification);
    fileLabel.setMinimumHorizontalScale(1.0f);
    fileLabel.setBorderSize(juce::BorderSize<int>(8));
    fileLabel.addMouseListener(this, false);

    clearButton.setColour(juce::TextButton::buttonColourId, Palette::pageBackground);
    addChildComponent(clearButton);

    addAndMakeVisible(fileLabel);
    addAndMakeVisible(loadButton);
    loadButton.addListener(this);
    clearButton.addListener(this);
    setSize(350, 25);
}

FileLoader::~FileLoader()
{
    fileLabel.removeMouseListener(this);
    loadButton.removeListener(this);
    clearButton.removeListener(this);
}

void FileLoader::setButtonText(const juce::String& text)
{
    loadButton.setButtonText(text);
    resized();
}

void FileLoader::setButtonColours(juce::Colour buttonColour, juce::Colour textColour)
{
    loadButton.setColour(juce::TextButton::buttonColourId, buttonColour);
    loadButton.setColour(juce::TextButton::textColourOffId, textColour);
    loadButton.setColour(juce::TextButton::textColourOnId, textColour);
}

void FileLoader::setWildcard(const juce::String& wc)
{
    wildcard = wc;
}

void FileLoader::setFile(const juce::File& f, bool notify)
{
    file = f;
    if (notify)
        callListenersLastFirst(this, listeners, [this](Listener* l) { l->fileChanged(this); });

    const bool exists = file != juce::File() && file.exists();
    fileLabel.setTooltip(file.getFullPathName());
    fileLabel.setText(exists ? (showFullPath ? file.getFullPathName() : file.getFileName()) : placeholder,
                      juce::dontSendNotification);
    clearButton.setVisible(exists);
    resized();
}

juce::File FileLoader::getFile() const
{
    return file;
}

void FileLoader::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void FileLoader::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void FileLoader::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    loadButton.changeWidthToFitText(h);
    const int s = (int)(0.8 * h);
    clearButton.setSize(s, s);
    const int c = clearButton.isVisible() ? clearButton.getWidth() : 0;
    const int b = loadButton.getWidth();
    fileLabel.setBounds(0, 0, w - c - b, h);
    clearButton.setBounds(w - b - c, 0, c, h);
    loadButton.setBounds(w - b, 0, b, h);
}

void FileLoader::buttonClicked(juce::Button* button)
{
    if (button == &clearButton)
    {
        setFile(juce::File(), true);
        return;
    }
    if (button != &loadButton)
        return;

    juce::Component::BailOutChecker checker(this);
    callListenersLastFirst(this, listeners, [this](Listener* l) { l->fileLoaderButtonClicked(this); });
    if (checker.shouldBailOut())
        return;

    chooser = std::make_unique<juce::FileChooser>("Choose a new file", juce::File(), wildcard);
    juce::Component::SafePointer<FileLoader> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                         [self](const juce::FileChooser& fc)
                         {
                             if (self == nullptr)
                                 return;
                             const auto chosen = fc.getResult();
                             if (chosen != juce::File())
                                 self->setFile(chosen, true);
                         });
}

void FileLoader::mouseDown(const juce::MouseEvent& e)
{
    if (e.eventComponent != &fileLabel || !e.mods.isRightButtonDown() || fileLabel.getText().isEmpty())
        return;
    juce::PopupMenu menu;
    menu.addItem(1, showInFolderText);
    juce::Component::SafePointer<FileLoader> self(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&fileLabel),
                       [self](int result)
                       {
                           if (self != nullptr && result == 1)
                               self->showInFileBrowser();
                       });
}

void FileLoader::showInFileBrowser()
{
    revealInFileBrowser(file);
}

bool FileLoader::isInterestedInFileDrag(const juce::StringArray& files)
{
    if (files.isEmpty())
        return false;
    if (wildcard.isEmpty())
        return true;
    const juce::WildcardFileFilter filter(wildcard, "*", {});
    return filter.isFileSuitable(juce::File(files[0]));
}

void FileLoader::fileDragEnter(const juce::StringArray&, int, int)
{
    fileLabel.setColour(juce::Label::outlineColourId, juce::Colours::lightgrey);
}

void FileLoader::fileDragExit(const juce::StringArray&)
{
    fileLabel.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
}

void FileLoader::filesDropped(const juce::StringArray& files, int, int)
{
    fileLabel.setColour(juce::Label::outlineColourId, juce::Colours::transparentBlack);
    if (!files.isEmpty())
        setFile(juce::File(files[0]), true);
}

FileLoaderWithLabel::FileLoaderWithLabel(const juce::String& labelText, const juce::String& wildcard,
                                         const juce::String& placeholder, bool showFullPath)
    : loader(wildcard, placeholder, showFullPath)
{
    label.setText(labelText, juce::dontSendNotification);
    label.setColour(juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType(juce::Justification::centredLeft);
    loader.addListener(this);
    addAndMakeVisible(label);
    addAndMakeVisible(loader);
    setSize(350, 25);
}

FileLoaderWithLabel::~FileLoaderWithLabel()
{
    loader.removeListener(this);
}

void FileLoaderWithLabel::setFile(const juce::File& file, bool notify)
{
    juce::Component::BailOutChecker checker(this);
    loader.setFile(file, notify);
    if (notify && !checker.shouldBailOut())
        callListenersLastFirst(this, listeners, [this](Listener* l) { l->fileChanged(this); });
}

juce::File FileLoaderWithLabel::getFile() const
{
    return loader.getFile();
}

void FileLoaderWithLabel::setLoadButtonText(const juce::String& text)
{
    loader.setButtonText(text);
}

void FileLoaderWithLabel::setLabelWidth(int width)
{
    labelWidth = (float)width;
    resized();
}

float FileLoaderWithLabel::getLabelWidth() const
{
    return labelWidth;
}

void FileLoaderWithLabel::setWarningHighlight(bool on)
{
    warningHighlight = on;
    repaint();
}

void FileLoaderWithLabel::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void FileLoaderWithLabel::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void FileLoaderWithLabel::resized()
{
    label.setBounds(0, 0, (int)labelWidth, getHeight());
    loader.setBounds(label.getRight(), 0, getWidth() - label.getRight(), getHeight());
}

void FileLoaderWithLabel::paintOverChildren(juce::Graphics& g)
{
    if (!warningHighlight)
        return;
    g.setColour(Palette::errorRed);
    g.drawRect(loader.getBounds(), 1);
}

void FileLoaderWithLabel::fileLoaderButtonClicked(FileLoader*)
{
    callListenersLastFirst(this, listeners, [this](Listener* l) { l->fileLoaderButtonClicked(this); });
}

void FileLoaderWithLabel::fileChanged(FileLoader*)
{
    callListenersLastFirst(this, listeners, [this](Listener* l) { l->fileChanged(this); });
}

FileSaverButton::FileSaverButton(const juce::String& buttonText, const juce::String& wc) : wildcard(wc)
{
    button.setButtonText(buttonText);
    button.addListener(this);
    addAndMakeVisible(button);
}

FileSaverButton::~FileSaverButton()
{
    button.removeListener(this);
}

void FileSaverButton::addListener(Listener* listener)
{
    if (listener != nullptr)
        listeners.addIfNotAlreadyThere(listener);
}

void FileSaverButton::removeListener(Listener* listener)
{
    listeners.removeFirstMatchingValue(listener);
}

void FileSaverButton::resized()
{
    button.setBounds(getLocalBounds());
}

void FileSaverButton::buttonClicked(juce::Button*)
{
    bool showChooser = false;
    juce::Component::BailOutChecker checker(this);
    callListenersLastFirst(this, listeners,
                           [this, &showChooser](Listener* l) { l->saverButtonClicked(this, showChooser); });
    if (checker.shouldBailOut() || !showChooser)
        return;

    chooser = std::make_unique<juce::FileChooser>("File to save", juce::File(), wildcard);
    choosing = true;
    juce::Component::SafePointer<FileSaverButton> self(this);
    chooser->launchAsync(juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                             juce::FileBrowserComponent::warnAboutOverwriting,
                         [self](const juce::FileChooser& fc)
                         {
                             if (self == nullptr)
                                 return;
                             const auto chosen = fc.getResult();
                             self->choosing = false;
                             if (chosen != juce::File())
                                 callListenersLastFirst(self.getComponent(), self->listeners,
                                                        [&self, &chosen](Listener* l) {
                                                            l->fileToSaveChosen(self.getComponent(), chosen);
                                                        });
                         });
}
} // namespace QLN
