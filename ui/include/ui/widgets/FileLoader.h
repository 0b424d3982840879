#pragma once

// File pickers: a field with a "Load" button, drag and drop and a clear button; the same with a label in
// front; and a button that asks where to save.

#include <memory>

#include <juce_gui_basics/juce_gui_basics.h>

#include "ui/widgets/Buttons.h"
#include "ui/widgets/Label.h"

namespace QLN
{
class FileLoader : public juce::Component, public juce::Button::Listener, public juce::FileDragAndDropTarget
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void fileLoaderButtonClicked(FileLoader*) {}
        virtual void fileChanged(FileLoader*) = 0;
    };

    // wildcard: the files accepted ("*.wav;*.mp4", empty for any); placeholder: the field's text while no
    // file is chosen; showFullPath: show the whole path instead of the file name.
    FileLoader(const juce::String& wildcard, const juce::String& placeholder, bool showFullPath);
    ~FileLoader() override;

    void setButtonText(const juce::String& text);
    void setButtonColours(juce::Colour button, juce::Colour text);
    void setWildcard(const juce::String& wildcard);
    void setFile(const juce::File& file, bool notify);
    juce::File getFile() const;
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void resized() override;
    void buttonClicked(juce::Button* button) override;
    void mouseDown(const juce::MouseEvent& e) override;

    bool isInterestedInFileDrag(const juce::StringArray& files) override;
    void fileDragEnter(const juce::StringArray& files, int x, int y) override;
    void fileDragExit(const juce::StringArray& files) override;
    void filesDropped(const juce::StringArray& files, int x, int y) override;

    // Text of the label's context menu entry.
    static const juce::String showInFolderText;
    // What choosing that entry does: shows the file's folder in the file browser.
    void showInFileBrowser();

    Label& getLabel() { return fileLabel; }
    ActionTextButton& getLoadButton() { return loadButton; }
    CancelButton& getClearButton() { return clearButton; }

  private:
    Label fileLabel;
    ActionTextButton loadButton;
    juce::String wildcard;
    juce::Array<Listener*> listeners;
    juce::File file;
    CancelButton clearButton;
    juce::String placeholder;
    bool showFullPath;
    std::unique_ptr<juce::FileChooser> chooser;
};

class FileLoaderWithLabel : public juce::Component, public FileLoader::Listener
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        virtual void fileLoaderButtonClicked(FileLoaderWithLabel*) {}
        virtual void fileChanged(FileLoaderWithLabel*) = 0;
    };

    FileLoaderWithLabel(const juce::String& labelText, const juce::String& wildcard,
                        const juce::String& placeholder, bool showFullPath);
    ~FileLoaderWithLabel() override;

    // With notify, every listener hears of the change twice: once through the loader, once from here.
    void setFile(const juce::File& file, bool notify);
    juce::File getFile() const;
    void setLoadButtonText(const juce::String& text);
    void setLabelWidth(int width);
    float getLabelWidth() const;
    // Draws a red frame round the field.
    void setWarningHighlight(bool on);
    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void resized() override;
    void paintOverChildren(juce::Graphics& g) override;

    FileLoader& getLoader() { return loader; }
    Label& getLabel() { return label; }

  private:
    void fileLoaderButtonClicked(FileLoader*) override;
    void fileChanged(FileLoader*) override;

    Label label;
    FileLoader loader;
    juce::Array<Listener*> listeners;
    float labelWidth = 110.0f;
    bool warningHighlight = false;
};

class FileSaverButton : public juce::Component, public juce::Button::Listener
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        // Set showChooser to ask the user for a file.
        virtual void saverButtonClicked(FileSaverButton*, bool& showChooser) = 0;
        virtual void fileToSaveChosen(FileSaverButton*, juce::File chosen) = 0;
    };

    FileSaverButton(const juce::String& buttonText, const juce::String& wildcard);
    ~FileSaverButton() override;

    void addListener(Listener* listener);
    void removeListener(Listener* listener);

    void resized() override;
    void buttonClicked(juce::Button*) override;

    // The chooser's wildcard from the next click on (empty: any file).
    void setWildcard(const juce::String& newWildcard) { wildcard = newWildcard; }
    juce::String getWildcard() const { return wildcard; }

    ActionTextButton& getButton() { return button; }
    // True while the file chooser is open.
    bool isChoosing() const { return choosing; }

  private:
    ActionTextButton button;
    juce::Array<Listener*> listeners;
    juce::String wildcard;
    std::unique_ptr<juce::FileChooser> chooser;
    bool choosing = false;
};
} // namespace QLN
