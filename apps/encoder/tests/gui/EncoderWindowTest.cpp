// The encoder's window on a display, driven as a user drives it: synthesised clicks and keys (XTest) reach
// it through the X server. Screenshots go to the build folder's "screenshots".

#include "MainContentComponent.h"
#include "SyntheticInput.h"
#include "ui/services/Settings.h"

#include "FakeXdgOpen.h"
#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// Last: Xlib's macros clash with JUCE's names.
#include <X11/keysym.h>

namespace
{
using namespace SyntheticInput;

// Polls rather than sleeping: the condition is tested first, so one that already holds returns
// without pumping, and each failed test is followed by a 20 ms pump in which the window can react.
// The condition may itself click or pump, as encode() does, so a call can outlast its timeout.
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        pump(20);
    }
    return true;
}

// Finds a window by its C++ type among the desktop's components and returns the first one showing,
// or null. Callers use null both ways: chooseInDialog() waits for a chooser to appear and later
// for it to be gone.
template <typename T> T* topLevel()
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = dynamic_cast<T*>(desktop.getComponent(i)); c != nullptr && c->isShowing())
            return c;
    return nullptr;
}

// Searches depth first, testing a child before its own children, so the first match in child order
// wins. Components that are not showing are skipped, since a synthesised click could not reach
// them. An empty match accepts any component of type T.
template <typename T> T* findChild(juce::Component& parent, const std::function<bool(T&)>& match = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* t = dynamic_cast<T*>(child); t != nullptr && t->isShowing() && (!match || match(*t)))
            return t;
        if (auto* found = findChild<T>(*child, match))
            return found;
    }
    return nullptr;
}

// JUCE gives screen bounds in logical units, while the pointer is moved in physical pixels.
// Without the conversion clicks would miss whenever the two differ, as they can under a global
// scale factor.
juce::Point<int> physicalCentre(juce::Component& c)
{
    const auto centre = c.getScreenBounds().getCentre().toFloat();
    return juce::Desktop::getInstance().getDisplays().logicalToPhysical(centre).roundToInt();
}

// The component has to be scrolled into view and uncovered beforehand: the X server delivers the
// click to whatever lies at that point. The closing pump gives the window time to handle it before
// the caller looks at the result.
void click(juce::Component& c)
{
    moveTo(physicalCentre(c));
    press();
    release();
    pump(60);
}

// Lower-case letters and digits are passed straight through because X keysyms for printable
// Latin-1 characters equal their character codes. Capitals and the underscore go out as the base
// key with the second argument set: "_" is the minus key, "A" is the "a" key. Paths built in these
// tests should keep to letters, digits and the four punctuation marks handled here.
void typeText(const juce::String& text)
{
    for (auto ch : text)
    {
        if (ch == '/')
            typeKey(XK_slash);
        else if (ch == '.')
            typeKey(XK_period);
        else if (ch == '-')
            typeKey(XK_minus);
        else if (ch == '_')
            typeKey(XK_minus, true);
        else if (juce::CharacterFunctions::isUpperCase(ch))
            typeKey((unsigned long)juce::CharacterFunctions::toLowerCase(ch), true);
        else
            typeKey((unsigned long)ch);
    }
}

// Types a full path into the open file chooser and confirms it, as a user does.
void chooseInDialog(const juce::File& file)
{
    juce::FileChooserDialogBox* box = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (box = topLevel<juce::FileChooserDialogBox>()) != nullptr; }))
        << "no file chooser opened";
    pump(200);
    auto* browser = findChild<juce::FileBrowserComponent>(*box);
    ASSERT_NE(nullptr, browser);
    // The file name box is recognised by being a text editor directly inside the browser
    // component. If several are showing, the last one in child order is used.
    juce::TextEditor* name = nullptr;
    for (auto* child : browser->getChildren())
        if (auto* editor = dynamic_cast<juce::TextEditor*>(child); editor != nullptr && editor->isShowing())
            name = editor;
    ASSERT_NE(nullptr, name);
    click(*name);
    // Ctrl+A selects what the box already holds, such as a suggested name, so the typed path
    // replaces it instead of being added to it.
    control(true);
    typeKey(XK_a);
    control(false);
    typeText(file.getFullPathName());
    typeKey(XK_Return);
    pump(100);
    typeKey(XK_Return);
    ASSERT_TRUE(waitUntil([] { return topLevel<juce::FileChooserDialogBox>() == nullptr; }))
        << "the chooser did not close for " << file.getFullPathName();
}

void screenshot(const juce::String& name)
{
    const auto folder = juce::File(OMBRA_ENCODER_SCREENSHOTS);
    folder.createDirectory();
    // Lets pending repaints reach the display first, because the picture is taken of the whole
    // root window by another process.
    pump(300);
    juce::ChildProcess import;
    ASSERT_TRUE(import.start(juce::StringArray{"import", "-window", "root",
                                               folder.getChildFile(name + ".png").getFullPathName()}));
    import.waitForProcessToFinish(20000);
}

// Returns the program's output, or an empty string if it could not be started. The exit code is
// not passed on, so callers judge success by the text or by the file produced.
juce::String runProgram(const juce::StringArray& argv)
{
    juce::ChildProcess p;
    if (!p.start(argv))
        return {};
    // The output is read before waiting for the exit: a child that fills its pipe would otherwise
    // block on writing while this side waits for it to end.
    auto out = p.readAllProcessOutput();
    p.waitForProcessToFinish(60000);
    return out;
}

// A 9-channel (second-order ambiX) mix with a tone in W, 48 kHz, 16 bit.
void writeMix(const juce::File& file, double seconds)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::FileOutputStream> stream(file.createOutputStream());
    // The writer takes over the stream only when it is created successfully. The unique_ptr
    // therefore keeps hold of it until the assertion has passed, and is released afterwards so
    // that the stream is not deleted twice.
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), 48000, 9, 16, {}, 0));
    ASSERT_NE(nullptr, writer);
    stream.release();
    const int n = (int)(seconds * 48000);
    juce::AudioBuffer<float> block(9, 4800);
    // Whole blocks of 4800 frames (0.1 s) are written, so 3.0 s gives 144000 frames in 30 blocks,
    // and a length between two tenths is rounded up. The sine's phase comes from start + i, which
    // keeps the tone continuous across blocks.
    for (int start = 0; start < n; start += block.getNumSamples())
    {
        block.clear();
        for (int i = 0; i < block.getNumSamples(); ++i)
            block.setSample(
                0, i,
                0.25f * (float)std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * (start + i) / 48000));
        writer->writeFromAudioSampleBuffer(block, 0, block.getNumSamples());
    }
}

// Has ffmpeg generate a test pattern of 640x320 at 25 frames a second, so 3 s is 75 frames. The
// clip has no sound of its own, so an audio stream in an encoded file must come from the mix.
void writeVideo(const juce::File& file, double seconds)
{
    runProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x320:rate=25", "-t",
                juce::String(seconds), "-c:v", "libx264", "-pix_fmt", "yuv420p", file.getFullPathName()});
    ASSERT_TRUE(file.existsAsFile());
}

} // namespace

// Hosts the encoder's main component in a native window. The content pointer is for access only:
// the window owns the component and deletes it, so the pointer is good just as long as the window.
class EncoderWindow : public juce::DocumentWindow
{
  public:
    EncoderWindow()
        : juce::DocumentWindow("Ombra Encoder (v3.3.1)", juce::Colour(0xFFD3D3D3),
                               juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton)
    {
        setUsingNativeTitleBar(true);
        // The second argument makes the window take the content's size, so this has to come before
        // centreWithSize(), which reads that size back.
        setContentOwned(content = new MainContentComponent(), true);
        setResizable(false, false);
        centreWithSize(getWidth(), getHeight());
        setVisible(true);
        // Asks for keyboard focus too, which the typed keys depend on.
        toFront(true);
    }
    // Overridden because JUCE's own version asserts. The fixture closes the window by destroying
    // it.
    void closeButtonPressed() override {}
    MainContentComponent* content = nullptr;
};

// Gives each test its own folder, settings, log and window. A test writes its input files, calls
// open(), and then drives the form through chooseOutputFormat(), load() and encode(). view() and
// main() reach through the window, so they may be used only between open() and window.reset().
class EncoderWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(available()) << "no X server with XTest";
        // The encoder's log, and the tools' output in it, go to the test's folder.
        logger =
            std::make_unique<juce::FileLogger>(folder.getChildFile("Encoder.log"), "encoder window test");
        // JUCE keeps just a raw pointer to the current logger. The fixture owns the object and has
        // to unset the pointer before destroying it.
        juce::Logger::setCurrentLogger(logger.get());
        writeSettings(true);
    }
    void TearDown() override
    {
        // The order matters: the window goes while the logger can still take its messages, the
        // logger is detached before it is destroyed, and the folder is deleted once the log file
        // is closed. The scale factor is global to the process, so it is put back for the next
        // test.
        window.reset();
        juce::Logger::setCurrentLogger(nullptr);
        logger.reset();
        folder.deleteRecursively();
        juce::Desktop::getInstance().setGlobalScaleFactor(1.0f);
        pump(100);
    }

    // The settings a user has after pointing the preferences at the tools: Python, the MP4Box beside the
    // encoder, no update check.
    void writeSettings(bool tools)
    {
        juce::PropertiesFile settings(makeSettingsOptions("Ombra Encoder"));
        settings.setValue("check_updates", "0");
        if (tools)
        {
            settings.setValue("python_path", "/usr/bin/python3");
            settings.setValue("mp4box_path",
                              juce::File(OMBRA_ENCODER_FOLDER).getChildFile("MP4Box").getFullPathName());
        }
        settings.saveIfNeeded();
    }

    void open()
    {
        window = std::make_unique<EncoderWindow>();
        // The form makes its first choices after construction, so a test that started at once
        // could have its own choice overwritten. A named output format and spatial format 4
        // together mark the point where the defaults have settled.
        ASSERT_TRUE(waitUntil(
            [&] { return view().getOutputFormatName().isNotEmpty() && view().getSpatialFormat() == 4; }));
        pump(200);
    }

    QLN::EncoderApp::EncoderView& view() { return window->content->getView(); }
    MainContentComponent& main() { return *window->content; }

    // Opens the output-format list and clicks its row (headings count as rows).
    void chooseOutputFormat(int row)
    {
        // The combo box sits at the top of the form and must be in view to be clicked.
        view().getViewport().setViewPosition(0, 0);
        // A click just after a menu closed does not open the next one.
        pump(600);
        click(view().getOutputFormatBox().getInternalCombo());
        juce::Component* menu = nullptr;
        const bool opened = waitUntil(
            [&]
            {
                auto& desktop = juce::Desktop::getInstance();
                // JUCE opens a popup menu as a desktop window of its own, named "menu", so it is
                // not found among the form's children. The row is a zero-based child index: row 1
                // is "Corvana 360 Video" and row 10 "Quad-binaural". The wait goes on until the
                // menu has more than row children, so the lookup below cannot come back null.
                for (int i = 0; i < desktop.getNumComponents(); ++i)
                    if (desktop.getComponent(i)->getName() == "menu" && desktop.getComponent(i)->isShowing())
                        menu = desktop.getComponent(i);
                return menu != nullptr && menu->getNumChildComponents() > row;
            },
            3000);
        if (!opened)
            screenshot("debug-menu-" + juce::String(row));
        ASSERT_TRUE(opened);
        pump(400);
        click(*menu->getChildComponent(row));
        ASSERT_TRUE(waitUntil(
            [&] { return !view().getOutputFormatBox().getInternalCombo().isPopupShowing(); }, 3000));
        pump(100);
    }

    void load(QLN::FileLoaderWithLabel& loader, const juce::File& file)
    {
        auto* content = &view().getViewport();
        // Scrolls the loader's card to 10 pixels below the top edge, so that its button is on
        // screen for the click.
        content->setViewPosition(0, loader.getParentComponent()->getY() - 10);
        pump(100);
        click(loader.getLoader().getLoadButton());
        chooseInDialog(file);
        // This shows that the loader holds the path, not that the form accepted the audio. The
        // wrong-channel test passes through here as well, and hasSpatialInput() is what tells the
        // two apart.
        ASSERT_TRUE(waitUntil([&] { return loader.getFile() == file; }));
    }

    // Presses Encode, names the output in the save dialog, and follows the progress window to its end.
    // Returns the reports seen; presses Cancel once cancelWhen says so.
    std::vector<double> encode(const juce::File& output, std::function<bool()> cancelWhen = {})
    {
        std::vector<double> seen;
        // Counting jobs from before the click means that even a job which is over before the first
        // poll is noticed.
        const int jobs = main().getJobsStarted();
        click(view().getEncodeButton().getButton());
        chooseInDialog(output);
        // When the form refuses the request no job starts, and the empty list tells the caller so.
        // Once a job has started the list holds at least the final value added at the end.
        if (!waitUntil([&] { return main().getJobsStarted() > jobs; }, 5000))
            return seen;
        bool cancelled = false;
        waitUntil(
            [&]
            {
                auto* p = main().getProgressWindow();
                // The progress window exists only while the job runs, so its absence ends the
                // polling.
                if (p == nullptr)
                    return true;
                // Only changes are recorded: polls reading 0, 0, 0.4, 0.4 leave 0, 0.4 in the
                // list.
                if (seen.empty() || seen.back() != p->getLastProgress())
                    seen.push_back(p->getLastProgress());
                if (cancelWhen && !cancelled && cancelWhen())
                {
                    if (auto* alert = p->getWindow(); alert != nullptr && alert->isShowing())
                    {
                        screenshot("progress-window");
                        if (auto* cancel = findChild<juce::TextButton>(*alert))
                        {
                            click(*cancel);
                            // Set only after a button was found and clicked. If the alert is not
                            // showing yet, the next poll tries again, and after the click no
                            // second one follows.
                            cancelled = true;
                        }
                    }
                }
                return false;
            },
            120000);
        // The last poll can miss the end value, so the job's final progress is added once the
        // window is gone. Callers read it as back(): 1.0 for a finished job, less for a cancelled
        // one.
        seen.push_back(main().getLastJobProgress());
        return seen;
    }

    // The folder must stay declared ahead of the two environment overrides, because members are
    // initialised in this order and both paths are built from it. The overrides are in place
    // before SetUp() writes the settings.
    juce::File folder = makeTempFolder("encwin");
    ScopedEnv config{"XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName()};
    ScopedEnv tmp{"TMPDIR", folder.getChildFile("tmp").getFullPathName()};
    std::unique_ptr<EncoderWindow> window;
    std::unique_ptr<juce::FileLogger> logger;
};

TEST_F(EncoderWindowTest, FreshWindowShowsItsDefaults)
{
    open();
    screenshot("fresh-window");
    auto& v = view();
    EXPECT_EQ(juce::String("Corvana 360 Video"), v.getOutputFormatName());
    EXPECT_EQ(juce::String("B-format (2nd order ambiX)"),
              v.getSpatialFormatBox().getItemText(v.getSpatialFormatBox().getSelectedItemIndex()));
    EXPECT_EQ(1, v.getVideoLayout());
    // The switch is enabled by the window's periodic tick, not by open(), hence the wait. Its two
    // sliders stay off until the switch itself is on.
    ASSERT_TRUE(waitUntil([&] { return v.getFocusToggle().isEnabled(); }, 2000));
    EXPECT_FALSE(v.getFocusSizeSlider().isEnabled());
    EXPECT_FALSE(v.getOffFocusSlider().isEnabled());
    EXPECT_FALSE(v.getFromProToolsToggle().isEnabled());
    EXPECT_FALSE(v.getMessageCard().isVisible());
    // The focus switch clicked on: the sliders follow within the window's 100 ms tick.
    v.getViewport().setViewPosition(0, v.getFocusToggle().getParentComponent()->getY());
    pump(100);
    click(v.getFocusToggle().getButton());
    EXPECT_TRUE(waitUntil(
        [&] { return v.getFocusSizeSlider().isEnabled() && v.getOffFocusSlider().isEnabled(); }, 2000));
}

TEST_F(EncoderWindowTest, EncodesThe360VideoAndCancelsHalfWay)
{
    const auto mix = folder.getChildFile("mix.wav");
    const auto longMix = folder.getChildFile("long.wav");
    const auto video = folder.getChildFile("clip.mp4");
    const auto longVideo = folder.getChildFile("long.mp4");
    // The 3 s pair is for the encode that runs to its end. The 30 s pair keeps the tools busy long
    // enough for Cancel to be clicked while they work.
    writeMix(mix, 3.0);
    writeMix(longMix, 30.0);
    writeVideo(video, 3.0);
    writeVideo(longVideo, 30.0);
    // TMPDIR points here, so the folder has to exist before an encode puts intermediate files in
    // it.
    folder.getChildFile("tmp").createDirectory();
    open();

    // Quad-binaural turns the head-locked and video cards off; the 360 MP4 output turns them on again.
    chooseOutputFormat(10);
    EXPECT_EQ(juce::String("Quad-binaural"), view().getOutputFormatName());
    EXPECT_FALSE(view().getHeadlockedCard().isEnabled());
    EXPECT_FALSE(view().getVideoCard().isEnabled());
    chooseOutputFormat(1);
    EXPECT_EQ(juce::String("Corvana 360 Video"), view().getOutputFormatName());
    EXPECT_TRUE(view().getHeadlockedCard().isEnabled());
    EXPECT_TRUE(view().getVideoCard().isEnabled());

    load(view().getSpatialLoader(), mix);
    EXPECT_TRUE(main().hasSpatialInput());
    load(view().getVideoLoader(), video);
    view().getViewport().setViewPosition(0, 0);
    screenshot("filled-form");

    const auto output = folder.getChildFile("out.mp4");
    const auto reports = encode(output);
    ASSERT_FALSE(reports.empty()) << "no progress window";
    EXPECT_DOUBLE_EQ(1.0, reports.back());
    EXPECT_FALSE(main().wasLastJobCancelled());
    // Progress may repeat a value but never fall. Equal neighbours are expected, as encode() adds
    // the final value even when the last poll already saw it.
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    ASSERT_TRUE(waitUntil([&] { return view().getMessageCard().isVisible(); }, 5000));
    EXPECT_EQ(juce::String("Done!"), view().getMessageCard().getMessage());
    pump(1000);
    EXPECT_EQ(nullptr, topLevel<juce::AlertWindow>()) << "the progress window is still shown";
    screenshot("done");
    ASSERT_TRUE(output.existsAsFile());
    // ffprobe prints one line per stream, the type first and, for audio, the channel count after
    // it. The checks below ask only for one stream of each type.
    const auto streams = runProgram({"ffprobe", "-v", "error", "-show_entries", "stream=codec_type,channels",
                                     "-of", "csv=p=0", output.getFullPathName()});
    EXPECT_TRUE(streams.contains("video")) << streams;
    EXPECT_TRUE(streams.contains("audio")) << streams;

    // A longer encode, cancelled half way: the tool stops, and neither the output nor any intermediate
    // file is left.
    load(view().getSpatialLoader(), longMix);
    load(view().getVideoLoader(), longVideo);
    const auto cancelledOutput = folder.getChildFile("cancelled.mp4");
    // Cancel once ffmpeg runs (its command line is in the log).
    const auto log = folder.getChildFile("Encoder.log");
    const auto cancelReports =
        encode(cancelledOutput,
               [&] { return log.loadFileAsString().contains("-i " + longVideo.getFullPathName()); });
    ASSERT_FALSE(cancelReports.empty());
    EXPECT_TRUE(main().wasLastJobCancelled());
    EXPECT_LT(cancelReports.back(), 1.0);
    pump(300);
    EXPECT_FALSE(cancelledOutput.exists());
    // The folder served both encodes, so this also fails if the finished one left an intermediate
    // file behind.
    EXPECT_EQ(0, folder.getChildFile("tmp").getNumberOfChildFiles(juce::File::findFilesAndDirectories));
    // The card read "Done!" after the first encode, so the text must have been cleared or replaced
    // since.
    EXPECT_NE(juce::String("Done!"), view().getMessageCard().getMessage());
    EXPECT_TRUE(folder.getChildFile("Encoder.log").loadFileAsString().contains("! canceled"));
}

TEST_F(EncoderWindowTest, FitsTheScreenAtBothScales)
{
    for (float scale : {1.0f, 2.0f})
    {
        // The scale is set before the window is built, so each pass lays the window out afresh at
        // that scale. The old window is destroyed before the next change.
        juce::Desktop::getInstance().setGlobalScaleFactor(scale);
        pump(100);
        open();
        // The user area leaves out the space taken by panels and docks, so it can be smaller than
        // the display.
        const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
        const auto bounds = window->getScreenBounds();
        EXPECT_TRUE(area.contains(bounds))
            << "scale " << scale << ": " << bounds.toString() << " in " << area.toString();
        // The Encode button and the menu bar are inside the window, whatever scrolls.
        EXPECT_TRUE(bounds.contains(view().getEncodeButton().getScreenBounds())) << scale;
        EXPECT_TRUE(bounds.contains(main().getMenuBar().getScreenBounds())) << scale;
        screenshot("window-scale-" + juce::String((int)(scale * 100)));
        window.reset();
        pump(100);
    }
}

TEST_F(EncoderWindowTest, WrongChannelCountWarnsAndOutlines)
{
    const auto stereo = folder.getChildFile("stereo.wav");
    {
        // The scope ends the writer's life before the file is loaded, which completes the WAV
        // header and closes the file. Despite its name the file has 4 channels, holding 0.1 s of
        // silence.
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::FileOutputStream> stream(stereo.createOutputStream());
        std::unique_ptr<juce::AudioFormatWriter> w(
            wav.createWriterFor(stream.release(), 48000, 4, 16, {}, 0));
        juce::AudioBuffer<float> b(4, 4800);
        b.clear();
        w->writeFromAudioSampleBuffer(b, 0, 4800);
    }
    open();
    load(view().getSpatialLoader(), stereo);
    EXPECT_EQ(juce::String("The spatial audio file has 4 channels instead of 9 required by the format."),
              view().getMessageCard().getMessage());
    EXPECT_FALSE(main().hasSpatialInput());
    EXPECT_TRUE(view().hasWarningHighlight(view().getSpatialLoader()));
    // Encode now asks for a valid audio file.
    click(view().getEncodeButton().getButton());
    EXPECT_EQ(juce::String("Please select a valid audio file to continue"),
              view().getMessageCard().getMessage());
    // The input check comes before the save dialog, so a refused request must not open one.
    EXPECT_EQ(nullptr, topLevel<juce::FileChooserDialogBox>());
}

TEST_F(EncoderWindowTest, QlnEncodeAndConversionBackToWav)
{
    FakeXdgOpen xdgOpen;
    const auto mix = folder.getChildFile("source.wav");
    writeMix(mix, 2.0);
    open();
    // ".qln (48kHz)": the head-locked card stays, the video card goes.
    chooseOutputFormat(9);
    ASSERT_EQ(juce::String(".qln (48kHz)"), view().getOutputFormatName());
    EXPECT_TRUE(view().getHeadlockedCard().isEnabled());
    EXPECT_FALSE(view().getVideoCard().isEnabled());
    load(view().getSpatialLoader(), mix);

    const auto qln = folder.getChildFile("mix.qln");
    const auto reports = encode(qln);
    ASSERT_FALSE(reports.empty());
    EXPECT_DOUBLE_EQ(1.0, reports.back());
    EXPECT_EQ(juce::String("*.qln"), view().getEncodeButton().getWildcard());
    ASSERT_TRUE(qln.existsAsFile());

    // File > Convert .qln to .wav..: the chooser, the job behind its progress window, "Done!", the WAV
    // shown in the file browser.
    const int jobs = main().getJobsStarted();
    // Item ids repeat between menus, and the second argument tells them apart: 1002 in menu 0 is
    // this conversion, while 1002 in menu 1 is the update check.
    main().menuItemSelected(1002, 0);
    chooseInDialog(qln);
    // Not being busy is also true before the job has started, so the raised job count is needed
    // along with it.
    ASSERT_TRUE(waitUntil([&] { return main().getJobsStarted() > jobs && !main().isBusy(); }, 60000));
    ASSERT_TRUE(waitUntil([&] { return view().getMessageCard().getMessage() == "Done!"; }, 5000));
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(folder.getChildFile("mix.wav")));
    ASSERT_NE(nullptr, reader);
    // The converted file differs from the 9-channel, 16-bit source in both figures, so a mere copy
    // of the input would not pass.
    EXPECT_EQ(10u, reader->numChannels);
    EXPECT_EQ(24u, reader->bitsPerSample);
    // The 2 s mix has 96000 frames. The tolerance of 48 frames is 1 ms at this rate.
    EXPECT_NEAR(2.0 * 48000, (double)reader->lengthInSamples, 48.0);
    const auto calls = xdgOpen.calls(1);
    ASSERT_EQ(1, calls.size());
    EXPECT_TRUE(calls[0].contains(folder.getFullPathName())) << calls[0];
}
