// ombra_widget_gallery [--ready-file <path>] [--seconds <n>] [--page widgets|spatialiser] [--panner-load <n>]
// A window with every shared widget and look-and-feel element in the suite's look, or (--page spatialiser)
// the spatialiser's source views. It writes the ready file once the window has been shown and painted, and
// closes itself after the given number of seconds. --panner-load shows only the 2D panner with seven
// sources moving at 60 Hz, and prints the share of a core the program used over the given seconds.
#include <array>
#include <cstdio>
#include <memory>

#include <sys/resource.h>

#include "ui/constants/EncoderTexts.h"
#include "ui/constants/FormatNames.h"
#include "ui/constants/Palette.h"
#include "ui/look/Logos.h"
#include "ui/look/LookAndFeel.h"
#include "ui/parameters/AudioParameter.h"
#include "ui/services/Settings.h"
#include "ui/spatialiser/SpatialiserDescriptors.h"
#include "ui/widgets/Buttons.h"
#include "ui/widgets/Cards.h"
#include "ui/widgets/ComboBox.h"
#include "ui/widgets/ErrorOverlay.h"
#include "ui/widgets/FileLoader.h"
#include "ui/widgets/Footer.h"
#include "ui/widgets/Label.h"
#include "ui/widgets/NotificationCard.h"
#include "ui/widgets/NumberInput.h"
#include "ui/widgets/Slider.h"
#include "ui/widgets/TabbedComponent.h"
#include "ui/widgets/ToggleButton.h"

#include "SpatialiserPage.h"

// Last: Xlib's macros clash with JUCE's names.
#include <X11/Xlib.h>

namespace
{
// Xlib's default handler ends the program on a protocol error. This one prints the codes and
// returns, so the gallery keeps running; Xlib ignores the returned value.
int reportXError(Display*, XErrorEvent* e)
{
    std::fprintf(stderr, "X error: code %d, request %d.%d\n", e->error_code, e->request_code, e->minor_code);
    return 0;
}

// Without a window manager (a bare Xvfb) the ICCCM atoms that JUCE only looks up, never creates, do not
// exist: JUCE then reads and sets window properties named None, and the server answers each move of the
// window with BadAtom. Creating them before JUCE connects gives it what a window manager would have made.
// The connection stays open while the program runs: the server forgets its atoms when its last client leaves.
class WindowManagerAtoms
{
  public:
    // A null name makes Xlib use the DISPLAY variable. The result is null when no server can be
    // reached, which main checks through connected().
    WindowManagerAtoms() : display(XOpenDisplay(nullptr))
    {
        if (display == nullptr)
            return;
        // XInternAtoms takes non-const strings but does not write to them, hence the casts.
        std::array<char*, 4> names{const_cast<char*>("WM_PROTOCOLS"), const_cast<char*>("WM_DELETE_WINDOW"),
                                   const_cast<char*>("WM_TAKE_FOCUS"), const_cast<char*>("WM_STATE")};
        std::array<Atom, names.size()> atoms{};
        // False means that missing atoms are created rather than reported as None. The returned
        // atoms are not kept, since their existence on the server is all that is needed.
        XInternAtoms(display, names.data(), (int)names.size(), False, atoms.data());
    }
    ~WindowManagerAtoms()
    {
        if (display != nullptr)
            XCloseDisplay(display);
    }
    bool connected() const { return display != nullptr; }
    // A copy would close the same connection a second time in its destructor.
    WindowManagerAtoms(const WindowManagerAtoms&) = delete;
    WindowManagerAtoms& operator=(const WindowManagerAtoms&) = delete;

  private:
    Display* display;
};

// A section title in the suite's card style.
class Heading : public QLN::Label
{
  public:
    explicit Heading(const juce::String& text) : QLN::Label({}, text)
    {
        setColour(juce::Label::textColourId, Palette::secondaryText);
    }
};

// The encoder's menu bar.
class EncoderMenus : public juce::MenuBarModel
{
  public:
    juce::StringArray getMenuBarNames() override
    {
        juce::StringArray names;
        for (const auto& menu : EncoderTexts::menuBar)
            names.add(menu.name);
        return names;
    }
    // The index counts the names returned by getMenuBarNames. Both methods walk
    // EncoderTexts::menuBar in the same order, so it can index that vector directly and the name
    // argument is not needed.
    juce::PopupMenu getMenuForIndex(int index, const juce::String&) override
    {
        juce::PopupMenu menu;
        for (const auto& entry : EncoderTexts::menuBar[(size_t)index].entries)
            menu.addItem(entry.id, entry.text);
        return menu;
    }
    // The menus are there to be looked at: choosing an entry does nothing.
    void menuItemSelected(int, int) override {}
};

// A popup menu's rows, drawn in place by the look-and-feel.
class MenuSample : public juce::Component
{
  public:
    // Each row shows another state: a highlighted item with a shortcut, a ticked item, a
    // separator, an item with a submenu arrow and a disabled item. The rows are stacked by hand: a
    // header and four items of 24 pixels and a separator of 12 make 132, the height that
    // Gallery::resized gives this component. A new row needs both changed.
    void paint(juce::Graphics& g) override
    {
        auto& lf = getLookAndFeel();
        lf.drawPopupMenuBackground(g, getWidth(), getHeight());
        const int w = getWidth();
        lf.drawPopupMenuSectionHeader(g, {0, 0, w, 24}, "Options");
        lf.drawPopupMenuItem(g, {0, 24, w, 24}, false, true, true, false, false, "Preferences...", "Ctrl+P",
                             nullptr, nullptr);
        lf.drawPopupMenuItem(g, {0, 48, w, 24}, false, true, false, true, false, "Check For Updates...", {},
                             nullptr, nullptr);
        lf.drawPopupMenuItem(g, {0, 72, w, 12}, true, true, false, false, false, {}, {}, nullptr, nullptr);
        lf.drawPopupMenuItem(g, {0, 84, w, 24}, false, true, false, false, true, "Online Help", {}, nullptr,
                             nullptr);
        lf.drawPopupMenuItem(g, {0, 108, w, 24}, false, false, false, false, false, "Convert .qln to .wav..",
                             {}, nullptr, nullptr);
    }
};

// Tick boxes and a tooltip, drawn by the look-and-feel.
class SmallPieces : public juce::Component
{
  public:
    void paint(juce::Graphics& g) override
    {
        auto& lf = getLookAndFeel();
        // The three boxes are unticked, ticked, and ticked but disabled.
        lf.drawTickBox(g, *this, 0.0f, 4.0f, 14.0f, 14.0f, false, true, false, false);
        lf.drawTickBox(g, *this, 24.0f, 4.0f, 14.0f, 14.0f, true, true, false, false);
        lf.drawTickBox(g, *this, 48.0f, 4.0f, 14.0f, 14.0f, true, false, false, false);
        // Restores the origin and the clip region when paint returns, as both are changed for the
        // tooltip.
        juce::Graphics::ScopedSaveState state(g);
        // The look-and-feel draws a tooltip from the origin and is told only its size, so the
        // origin moves to the right of the tick boxes.
        g.setOrigin(80, 0);
        g.reduceClipRegion(0, 0, 200, 22);
        lf.drawTooltip(g, "A tooltip in the suite's look", 200, 22);
    }
};

// The encoder's first form card: files and a format in a card that takes the height it needs.
class FormCard : public QLN::HeightAdaptiveCard
{
  public:
    FormCard()
    {
        title.setText(EncoderTexts::spatialAudioTitle, juce::dontSendNotification);
        format.setLabelText(EncoderTexts::selectFormatLabel);
        // The pairs hold number and name, while addItem takes the text first. The format number
        // becomes the item id; the numbers start at 1, as a combo box keeps id 0 for no selection.
        for (const auto& f : SpatialFormatNames)
            format.addItem(f.second, f.first);
        // Selects by id, not by position, and so only after the items exist: 4 is the 2nd order
        // ambiX format.
        format.setSelectedId(4, juce::dontSendNotification);
        stereo.setWarningHighlight(true);
        setComponents(&title, {&spatial, &format, &stereo, &buttons});
        buttons.setSize(10, 25);
    }

    // A row of the card's buttons: an outlined action button, a save button and a clear button.
    class ButtonRow : public juce::Component
    {
      public:
        ButtonRow()
        {
            encode.setButtonText(EncoderTexts::encodeButton);
            outlined.setButtonText("Outline");
            outlined.setOutline(true, juce::Colours::white);
            outlined.setColour(juce::TextButton::buttonColourId, Palette::cardBackground);
            for (auto* c : std::initializer_list<juce::Component*>{&encode, &outlined, &save, &clear})
                addAndMakeVisible(c);
        }
        void resized() override
        {
            encode.setBounds(0, 0, 100, getHeight());
            outlined.setBounds(110, 0, 100, getHeight());
            save.setBounds(220, 0, 100, getHeight());
            // Height is used for the width too, which keeps the clear button square.
            clear.setBounds(330, 0, getHeight(), getHeight());
        }

      private:
        QLN::ActionTextButton encode, outlined;
        QLN::FileSaverButton save{"Save as...", "*.wav"};
        QLN::CancelButton clear;
    };

  private:
    QLN::Label title;
    QLN::FileLoaderWithLabel spatial{EncoderTexts::spatialAudioFileLabel, EncoderTexts::wavPattern,
                                     EncoderTexts::wavPlaceholder, false};
    QLN::ComboBox format;
    QLN::FileLoaderWithLabel stereo{EncoderTexts::stereoFileLabel, EncoderTexts::wavPattern,
                                    EncoderTexts::wavPlaceholder, false};
    ButtonRow buttons;
};

// A piece of window under the error overlay, which dims it.
class OverlayHost : public juce::Component
{
  public:
    OverlayHost()
    {
        text.setText("Window content under the overlay", juce::dontSendNotification);
        text.setColour(juce::Label::textColourId, juce::Colours::black);
        addAndMakeVisible(text);
        // Added after the text, so it lies above it, and without being made visible, unlike the
        // text. The showInfo call then gives it its content.
        addChildComponent(overlay);
        overlay.showInfo("Version 3.4.0 is available.\nIt brings a faster encoder.", "Download",
                         juce::URL("https://example.com/ombra"));
    }
    void paint(juce::Graphics& g) override { g.fillAll(Palette::slateGrey); }
    void resized() override
    {
        text.setBounds(10, 10, getWidth() - 20, 15);
        overlay.setBounds(getLocalBounds());
    }

  private:
    QLN::Label text;
    QLN::ErrorOverlay overlay;
};

// Returns a shape that fills a box of 1 by 1: an ellipse for 0, a triangle for 1 and a square for
// any other number.
juce::Path toolbarIcon(int kind)
{
    juce::Path p;
    if (kind == 0)
        p.addEllipse(0.0f, 0.0f, 1.0f, 1.0f);
    else if (kind == 1)
        p.addTriangle(0.0f, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f);
    else
        p.addRectangle(0.0f, 0.0f, 1.0f, 1.0f);
    return p;
}

// Shows the shared widgets on one page, each set to a fixed sample state. The constructor fills
// and adds the children, and its closing setSize calls resized, which places them in three
// columns. The widgets are members, and those that others refer to are declared first, so that
// they are destroyed last.
class Gallery : public juce::Component
{
  public:
    Gallery()
    {
        // The logos are of different classes, so the list must name the common base. The lists
        // further down hold pointers of one type and need no such help.
        for (auto* logo : std::initializer_list<juce::Component*>{&encoderLogo, &spatialiserLogo, &playerLogo,
                                                                  &controlLogo, &loudnessLogo})
            addAndMakeVisible(logo);

        for (auto* heading :
             {&labelsHeading, &slidersHeading, &switchesHeading, &numbersHeading, &lookHeading})
            addAndMakeVisible(heading);

        label.setText(EncoderTexts::spatialAudioFileLabel, juce::dontSendNotification);
        info.setText("Secondary text of an info label", juce::dontSendNotification);
        addAndMakeVisible(label);
        addAndMakeVisible(info);

        // The same order holds for each slider here: give the parameter its sample value, attach
        // the slider, then let the slider update itself from the parameter.
        factor->setValue(0.35f);
        factorSlider.attachParameter(factor.get());
        factorSlider.updateFromParameter();
        azimuth->setDenormalisedValue(-60.0f, false);
        azimuthSlider.attachParameter(azimuth.get());
        azimuthSlider.updateFromParameter();
        elevation->setDenormalisedValue(30.0f, false);
        elevationSlider.attachParameter(elevation.get());
        elevationSlider.updateFromParameter();
        maxDistanceSlider.attachParameter(maxDistance.get());
        // Shows how a slider looks when disabled.
        maxDistanceSlider.setEnabled(false);
        for (auto* s : {&factorSlider, &azimuthSlider, &elevationSlider, &maxDistanceSlider})
            addAndMakeVisible(s);

        attenuationSwitch.attachParameter(attenuation.get());
        roomSwitch.attachParameter(room.get());
        disabledSwitch.setLabelText("DISABLED");
        // This switch has no parameter, so its state is set by hand, and without notifying
        // listeners.
        disabledSwitch.setToggleState(true, juce::dontSendNotification);
        disabledSwitch.setEnabled(false);
        for (auto* t : {&attenuationSwitch, &roomSwitch, &disabledSwitch})
            addAndMakeVisible(t);

        width.setParameterInfo(
            QLN::ParameterInfo("Width", "", 0.0, 9999.0, 1920.0, 0, false, QLN::continuousSteps, false));
        width.setUnitText("px");
        focus.setParameterInfo(EncoderTexts::focusSize);
        focus.setUnitText(degreeSign);
        addAndMakeVisible(width);
        addAndMakeVisible(focus);

        // Both boxes get the same items, with the format number as id, so that the enabled and the
        // disabled look can be compared side by side.
        for (const auto& format : SpatialFormatNames)
        {
            formats.addItem(format.second, format.first);
            disabledFormats.addItem(format.second, format.first);
        }
        formats.setSelectedId(2, juce::dontSendNotification);
        disabledFormats.setSelectedId(1, juce::dontSendNotification);
        disabledFormats.setEnabled(false);
        // These are plain JUCE combo boxes, not the QLN::ComboBox of the form card, and get their
        // palette colours here.
        for (auto* box : {&formats, &disabledFormats})
        {
            box->setColour(juce::ComboBox::backgroundColourId, Palette::cardBackground);
            box->setColour(juce::ComboBox::outlineColourId, Palette::iconGrey);
            box->setColour(juce::ComboBox::arrowColourId, Palette::primaryText);
            box->setColour(juce::ComboBox::textColourId, Palette::primaryText);
            addAndMakeVisible(box);
        }

        menuBar.setModel(&menus);
        addAndMakeVisible(menuBar);
        addAndMakeVisible(menuSample);
        addAndMakeVisible(pieces);

        progressHalf.setColour(juce::ProgressBar::backgroundColourId, Palette::cardHeaderGrey);
        progressBusy.setColour(juce::ProgressBar::backgroundColourId, Palette::cardHeaderGrey);
        // Replaces the percentage that a progress bar would otherwise show.
        progressBusy.setTextToDisplay(EncoderTexts::encodingStatus);
        addAndMakeVisible(progressHalf);
        addAndMakeVisible(progressBusy);

        // An index of -1 appends each tab after the ones already there.
        for (int i = 1; i <= 4; ++i)
            tabs.addTab(juce::String(i), Palette::cardBackground, -1);
        tabs.setCurrentTabIndex(0);
        addAndMakeVisible(tabs);

        addAndMakeVisible(encode);

        // One entry for each card. The loop below runs over cards and uses the same index here, so
        // this list must not be shorter than the cards array.
        const struct
        {
            const char* title;
            const char* text;
            int type;
        } notices[] = {{"Encoder", "Done!", 0},
                       {"Update", "A newer FFmpeg is recommended for this format.", 1},
                       {"Encoder", "Error loading spatial audio file!", 2}};
        for (size_t i = 0; i < cards.size(); ++i)
        {
            cards[i].setTitle(notices[i].title);
            cards[i].setMessage(notices[i].text, notices[i].type);
            addAndMakeVisible(cards[i]);
        }
        cards[2].setLink("Show help", juce::URL("https://example.com/help"));

        addAndMakeVisible(form);
        addAndMakeVisible(overlayHost);

        for (int i = 0; i < 3; ++i)
        {
            toolbarButtons[(size_t)i].setShapes(toolbarIcon(i), toolbarIcon(i));
            toolbarButtons[(size_t)i].setToggleable(true);
        }
        toolbarButtons[1].setToggleState(true, juce::dontSendNotification);
        // The toolbar is handed pointers to buttons that stay members of this class.
        toolbar.setButtons({&toolbarButtons[0], &toolbarButtons[1], &toolbarButtons[2]});
        addAndMakeVisible(toolbar);

        roundTabs.addTab("Source 1", Palette::cardBackground, new QLN::Label({}, "First source"), true);
        roundTabs.addTab("Source 2", Palette::cardBackground, new QLN::Label({}, "Second source"), true);
        addAndMakeVisible(roundTabs);
        addAndMakeVisible(footer);
        // Comes last because it triggers resized, which lays out the finished children.
        // GalleryWindow later takes its own size from this one.
        setSize(1250, 760);
    }

    void paint(juce::Graphics& g) override { g.fillAll(Palette::pageBackground); }

    void resized() override
    {
        int y = 20;
        // Places a component at the current y and moves y below it by its height and the gap. The
        // first heading at 20 is 15 high with a gap of 8, so the next row starts at 43. Because y
        // is captured by reference, direct changes to it between calls shift the rows that follow.
        auto row = [&y](juce::Component& c, int x, int w, int h, int gap = 8)
        {
            c.setBounds(x, y, w, h);
            y += h + gap;
        };
        const int left = 20;
        row(labelsHeading, left, 380, 15);
        row(label, left, 380, 15);
        row(info, left, 380, 15, 20);
        row(slidersHeading, left, 380, 15);
        for (auto* s : {&factorSlider, &azimuthSlider, &elevationSlider, &maxDistanceSlider})
            row(*s, left, 380, 15);
        y += 12;
        row(switchesHeading, left, 380, 15);
        for (auto* t : {&attenuationSwitch, &roomSwitch, &disabledSwitch})
            row(*t, left, 360, 19);
        y += 12;
        row(numbersHeading, left, 380, 15);
        row(width, left, 350, 15);
        row(focus, left, 350, 15, 24);
        // The logos start at a fixed height. The rows above leave y at 429, so about 20 more
        // pixels fit there before they would run into the logos.
        y = 450;
        for (auto* logo : std::initializer_list<juce::Component*>{&encoderLogo, &spatialiserLogo, &playerLogo,
                                                                  &controlLogo, &loudnessLogo})
            row(*logo, left, 300, 36, 10);

        y = 20;
        const int right = 470;
        row(lookHeading, right, 500, 15);
        row(menuBar, right, 500, 24, 12);
        row(formats, right, 240, 24, 8);
        // Takes its height from the formats box, because row has already moved y on to the next
        // line.
        disabledFormats.setBounds(right + 260, formats.getY(), 240, 24);
        menuSample.setBounds(right, y, 240, 132);
        tabs.setBounds(right + 260, y, 240, 40);
        encode.setBounds(right + 260, y + 60, 120, 28);
        // Steps past the menu sample by hand, since it and the two items to its right share one
        // band and were placed without row.
        y += 132 + 16;
        row(progressHalf, right, 500, 20);
        row(progressBusy, right, 500, 20, 12);
        row(pieces, right, 300, 24);

        // The card gets a position and a width and finds its own height, so the toolbar can be
        // placed below it only after this call.
        form.layOutAt(right, 400, 500);
        toolbar.setBounds(right, form.getBottom() + 15, 40, 128);

        const int third = 1000;
        // The cards repeat every 95 pixels and are 85 high, which leaves 10 between them; the
        // third ends at 295, above the overlay at 310.
        for (size_t i = 0; i < cards.size(); ++i)
            cards[i].setBounds(third, 20 + (int)i * 95, 235, 85);
        overlayHost.setBounds(third - 10, 310, 255, 280);
        roundTabs.setBounds(third - 10, 600, 255, 110);
        footer.setBounds(getWidth() - 300, getHeight() - 60, 300, 60);
    }

  private:
    QLN::EncoderLogo encoderLogo;
    QLN::SpatialiserLogo spatialiserLogo;
    QLN::OmbraPlayerLogo playerLogo;
    QLN::ControlLogo controlLogo;
    QLN::StereoLoudnessLogo loudnessLogo;

    Heading labelsHeading{"LABELS"}, slidersHeading{"SLIDERS"}, switchesHeading{"SWITCHES"},
        numbersHeading{"NUMBER FIELDS"}, lookHeading{"LOOK-AND-FEEL"};
    QLN::Label label;
    QLN::InfoLabel info;

    // The parameters are declared before the sliders and switches attached to them. Members are
    // destroyed in reverse order, so no widget outlives its parameter.
    std::unique_ptr<QLN::AudioParameter> factor{QLN::makeAudioParameter(QLN::SpatialiserDescriptors::factor)};
    std::unique_ptr<QLN::AudioParameter> azimuth{
        QLN::makeAudioParameter(QLN::SpatialiserDescriptors::azimuth)};
    std::unique_ptr<QLN::AudioParameter> elevation{
        QLN::makeAudioParameter(QLN::SpatialiserDescriptors::elevation)};
    std::unique_ptr<QLN::AudioParameter> maxDistance{
        QLN::makeAudioParameter(QLN::SpatialiserDescriptors::maxDistance)};
    std::unique_ptr<QLN::ToggleAudioParameter> attenuation{
        QLN::makeToggleAudioParameter(QLN::SpatialiserDescriptors::attenuation)};
    std::unique_ptr<QLN::ToggleAudioParameter> room{
        QLN::makeToggleAudioParameter(QLN::SpatialiserDescriptors::room)};
    QLN::Slider factorSlider, azimuthSlider, elevationSlider, maxDistanceSlider;
    QLN::ToggleButton attenuationSwitch, roomSwitch, disabledSwitch;
    QLN::NumberInput width, focus;

    juce::ComboBox formats, disabledFormats;
    // The menu bar keeps a pointer to this model, so the model is declared first and destroyed
    // after it.
    EncoderMenus menus;
    juce::MenuBarComponent menuBar;
    MenuSample menuSample;
    SmallPieces pieces;
    // A progress bar keeps a reference to its number, so these must be declared before the bars
    // and live as long. 0.4 draws a bar filled to 40 %, and -1, being outside 0 to 1, draws the
    // moving bar of a task without known progress.
    double half = 0.4, busy = -1.0;
    juce::ProgressBar progressHalf{half}, progressBusy{busy};
    juce::TabbedButtonBar tabs{juce::TabbedButtonBar::TabsAtTop};
    juce::TextButton encode{EncoderTexts::encodeButton};

    std::array<QLN::NotificationCard, 3> cards;
    FormCard form;
    OverlayHost overlayHost;
    std::array<QLN::ToolbarButton, 3> toolbarButtons{QLN::ToolbarButton("a"), QLN::ToolbarButton("b"),
                                                     QLN::ToolbarButton("c")};
    QLN::VerticalToolbar toolbar;
    QLN::TabbedComponent roundTabs;
    QLN::QLNFooter footer;
};

// The window around the chosen page. It asks for no title bar buttons, so it offers no close
// button: the run ends when a timer set up in main stops the message loop.
class GalleryWindow : public juce::DocumentWindow
{
  public:
    explicit GalleryWindow(std::unique_ptr<juce::Component> content)
        : juce::DocumentWindow("Ombra widget gallery", Palette::pageBackground, 0)
    {
        setUsingNativeTitleBar(false);
        // The window becomes the owner of the page. With true it also fits itself to the page's
        // size, which is why each page sets its size in its constructor.
        setContentOwned(content.release(), true);
        setTopLeftPosition(10, 10);
        setVisible(true);
    }
};
// Seconds of processor time (user and system) this program has used.
double cpuSeconds()
{
    rusage usage{};
    // RUSAGE_SELF adds up all threads of the process, not just the one that draws.
    getrusage(RUSAGE_SELF, &usage);
    // User and system time each come as whole seconds plus microseconds: 1 s and 250000 us of user
    // time with 500000 us of system time give 1.75.
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_stime.tv_sec +
           ((double)usage.ru_utime.tv_usec + (double)usage.ru_stime.tv_usec) / 1e6;
}

// Prints the share of a core the program used since (cpu, wall) and stops the message loop.
void reportLoad(double cpu, double wall)
{
    const double usedCpu = cpuSeconds() - cpu;
    // Measures the time that really passed, as the timer may fire later than asked.
    const double usedWall = juce::Time::getMillisecondCounterHiRes() / 1000.0 - wall;
    // 1.5 s of processor time in 10 s print as 15.0%. With several busy threads the share can pass
    // 100%.
    std::printf(
        "2D panner, 7 sources moving at 60 Hz: %.1f%% of a core (%.2f s of processor time in %.2f s)\n",
        100.0 * usedCpu / usedWall, usedCpu, usedWall);
    // Output to a pipe or a file is buffered, so the line is pushed out at once for a reader that
    // waits for it.
    std::fflush(stdout);
    juce::MessageManager::getInstance()->stopDispatchLoop();
}

// Measures the program's processor time over `seconds`, from now on.
void startLoadMeasurement(int seconds)
{
    const double cpu = cpuSeconds();
    const double wall = juce::Time::getMillisecondCounterHiRes() / 1000.0;
    // The start values are captured by copy, as this function returns long before the timer fires.
    juce::Timer::callAfterDelay(seconds * 1000, [cpu, wall] { reportLoad(cpu, wall); });
}

// After a second of warming up, measures the program's processor time over `seconds` and stops the loop.
void measureLoad(int seconds)
{
    // The wait keeps the building of the window and its first paint out of the measured share.
    juce::Timer::callAfterDelay(1000, [seconds] { startLoadMeasurement(seconds); });
}
} // namespace

int main(int argc, char** argv)
{
    juce::String readyFile, page = "widgets";
    int seconds = 0, loadSeconds = 0;
    // Reads options in pairs of name and value. A last option without a value is ignored, and an
    // unknown name is skipped together with its value.
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const juce::String option(argv[i]);
        if (option == "--ready-file")
            readyFile = argv[i + 1];
        else if (option == "--seconds")
            seconds = juce::String(argv[i + 1]).getIntValue();
        else if (option == "--page")
            page = argv[i + 1];
        else if (option == "--panner-load")
            loadSeconds = juce::String(argv[i + 1]).getIntValue();
    }

    // Must be made before JUCE is initialised, since JUCE looks up the atoms when it connects. As
    // the first of these locals it is also destroyed after JUCE has shut down.
    const WindowManagerAtoms windowManagerAtoms;
    if (!windowManagerAtoms.connected())
    {
        std::fprintf(stderr, "ombra_widget_gallery: no X display (set DISPLAY, or start it through "
                             "scripts/run-with-display.sh)\n");
        return 1;
    }
    const juce::ScopedJuceInitialiser_GUI juce;
    // Xlib has one handler for the whole process. Setting it after JUCE's start makes this one
    // replace whatever was installed before.
    XSetErrorHandler(reportXError);
    // Set before the window is built, so that components without a look of their own find the
    // suite's look from the start.
    juce::LookAndFeel::setDefaultLookAndFeel(new QLN::LookAndFeel());
    {
        // A load measurement takes precedence over the page option, and any page name other than
        // spatialiser shows the widgets. The enclosing braces destroy the window and its page
        // while JUCE is still running and before the default look is reset.
        GalleryWindow window(loadSeconds > 0         ? SpatialiserPage::createPannerLoad(60)
                             : page == "spatialiser" ? SpatialiserPage::create()
                                                     : std::make_unique<Gallery>());
        // Only schedules the work. Timer callbacks run on the message thread, so neither this nor
        // the timers below do anything before runDispatchLoop starts.
        if (loadSeconds > 0)
            measureLoad(loadSeconds);
        if (readyFile.isNotEmpty())
            juce::Timer::callAfterDelay(
                1500,
                [readyFile] {
                    // A relative path is taken from the working directory, while an absolute path
                    // is used as it is. The file appears after 1.5 s, so a run closed after one
                    // second ends without writing it.
                    juce::File::getCurrentWorkingDirectory().getChildFile(readyFile).replaceWithText("ready");
                });
        // Independent of the load measurement, which needs its own seconds plus one to warm up: a
        // shorter time here stops the loop before the result is printed.
        if (seconds > 0)
            juce::Timer::callAfterDelay(seconds * 1000,
                                        [] { juce::MessageManager::getInstance()->stopDispatchLoop(); });
        // Blocks until one of the callbacks calls stopDispatchLoop. With neither a run time nor a
        // load measurement given, the gallery stays open until it is ended from outside.
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    juce::LookAndFeel::setDefaultLookAndFeel(nullptr);
    return 0;
}
