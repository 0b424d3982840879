/*
 * Connects the encoder form, the preferences and the job window. Loaded files become readers that
 * are kept only if FormRules accepts them; an Encode request is judged from those readers, the
 * tools on disk and the video path, and startEncode then hands the readers to an encoder as raw
 * pointers. Encodes and conversions both go through runJob, and a non-null progress marks the
 * window as busy. Outcome messages are posted to the message thread through self, which turns null
 * once the component is gone.
 */
#include "MainContentComponent.h"

#include "BuiltInEncoders.h"
#include "EncoderLog.h"
#include "FormRules.h"
#include "QlnWavpackDecoder.h"
#include "SpatialAudioFormats.h"
#include "ui/constants/EncoderTexts.h"
#include "ui/constants/FormatNames.h"
#include "ui/constants/Palette.h"
#include "ui/services/Ffmpeg.h"
#include "ui/services/Settings.h"
#include "ui/services/SystemOpen.h"

using namespace QLN::EncoderApp;

namespace
{
// The output formats of the form's three sections, in display order.
const std::vector<std::pair<juce::String, std::vector<OutputFormatType>>> sections{
    {"With Video", {1, 14, 2, 3}},
    {"Audio Conversion", {5, 4, 7, 8, 9}},
    {"Experimental", {10}},
};

// The online help page: a setting (https: only).
const juce::String helpUrlKey("help_url");

// With nothing selected the index is -1 and the name comes back empty, so callers need no separate
// test for a missing choice.
juce::String selectedFormatName(EncoderView& view)
{
    auto& box = view.getOutputFormatBox();
    const int index = box.getSelectedItemIndex();
    return index >= 0 ? box.getItemText(index) : juce::String();
}
} // namespace

MainContentComponent::MainContentComponent()
{
    registerBuiltInEncoders();
    prefPage = std::make_unique<PrefPage>(this);
    menuBar.setModel(this);
    addAndMakeVisible(menuBar);
    addAndMakeVisible(view);
    // Set before the format sections are added, so that choices made while the form is being
    // filled already reach the handlers below.
    view.setListener(this);
    view.setSpatialFormatNames(SpatialFormatNames);
    view.setVideoLayoutNames(VideoLayoutNames);
    bool first = true;
    for (const auto& [heading, types] : sections)
    {
        std::vector<OutputFormat> section;
        for (auto type : types)
            section.push_back(makeOutputFormat(type));
        // Keeps the formats behind the displayed names: validateEncodeRequest and startEncode look
        // the selected name up in this list.
        formats.insert(formats.end(), section.begin(), section.end());
        view.addOutputFormatSection(getOutputFormatNames(section), heading, first);
        first = false;
    }
    prefPage->loadDefaults();
    startTimer(100);
    addAndMakeVisible(footer);
    setSize(360, 625);

    // No download here: the system's ffmpeg is used, and a missing one is named with how to install it.
    juce::String notice = prefPage->getSettingsNotice();
    int noticeType = FormRules::warning;
    bool found = false;
    const juce::File ffmpeg = findFfmpeg(found);
    if (!found)
    {
        juce::Logger::writeToLog("! Failed to find FFmpeg at " + ffmpeg.getFullPathName());
        // A missing FFmpeg outranks a settings notice: the advice comes first, the notice is
        // appended to it, and the card becomes an error instead of a warning.
        notice = FormRules::ffmpegInstallAdvice() + (notice.isNotEmpty() ? " " + notice : juce::String());
        noticeType = FormRules::error;
    }
    // After the form's first choices, whose notifications clear the card.
    if (notice.isNotEmpty())
        juce::MessageManager::callAsync(
            [self = self, notice, noticeType]
            {
                if (self != nullptr)
                    self->view.showMessage(notice, noticeType);
            });
}

// The order matters. stopThread is called while the progress window still listens to its thread,
// so a running job is told to cancel and gets up to 10 s to end. Only then may the converter and
// the encoder go, because the job's functions hold raw pointers to them. The readers go after the
// encoder, which was given raw pointers to them; left to the order of the members, they would be
// destroyed before it.
MainContentComponent::~MainContentComponent()
{
    stopTimer();
    if (progress != nullptr)
        progress->stopThread(10000);
    progress.reset();
    menuBar.setModel(nullptr);
    qlnChooser.reset();
    converter.reset();
    prefPage.reset();
    encoder.reset();
    spatialReader.reset();
    headlockedReader.reset();
}

void MainContentComponent::paint(juce::Graphics& g)
{
    g.fillAll(Palette::pageBackground);
}

void MainContentComponent::resized()
{
    const int menuHeight = juce::roundToInt(getHeight() * 0.04);
    menuBar.setBounds(0, 0, getWidth(), menuHeight);
    // The form is 625 high, or taller (up to 80 % of the display) when its cards need it; never taller
    // than the display's usable area, where the form scrolls instead.
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    const int usable = display != nullptr ? display->userArea.getHeight() : 625;
    const int a = juce::roundToInt(0.8 * usable);
    const int b = view.getContentHeight() + 120;
    // With 1040 usable pixels and a content height of 700, a is 832 and b is 820, so h is 820.
    // With 768 usable pixels a is only 614, and h is 625.
    int h = a <= 624 ? 625 : std::min(a, b);
    // Room for the window's title bar.
    h = std::min(h, usable - menuHeight - 40);
    view.setBounds(0, menuHeight, getWidth(), h);
    // A changed height makes setSize call resized() again, and the menu bar's height is a share of
    // the total, so the layout repeats until it settles. Starting at 625 with h = 820, a menu of
    // 25 gives 845, then a menu of 34 gives 854, which gives 34 again. The footer is placed
    // afterwards, from the final height.
    setSize(getWidth(), view.getBottom());
    footer.setBounds(15, getHeight() - 40, getWidth() - 30, 40);
}

void MainContentComponent::timerCallback()
{
    view.updateFocusControls();
}

// The spatial format is stored first, even when the file was cleared: the required channel count
// follows from it, and startEncode uses this stored value later.
void MainContentComponent::spatialFileChanged(EncoderView* v, const juce::File& file)
{
    spatialFormat = v->getSpatialFormat();
    if (!file.existsAsFile())
    {
        v->showMessage({}, FormRules::success);
        spatialReader.reset();
        return;
    }
    bool fromProTools = false;
    spatialReader.reset(opener.open(file, fromProTools));
    v->setFromProTools(fromProTools);
    // A null reader is passed as -1, which the check takes to mean unreadable.
    const auto check = FormRules::checkSpatialInput(
        spatialReader != nullptr ? static_cast<int>(spatialReader->numChannels) : -1,
        getNumChannels(spatialFormat));
    v->showMessage(check.message.text, check.message.type);
    // A refused file must not stay loaded, because validateEncodeRequest and startEncode take a
    // non-null reader to be an accepted input.
    if (!check.keep)
        spatialReader.reset();
}

// Unlike the spatial input, this one is judged without looking at the form, since the required
// count is the same for all formats.
void MainContentComponent::headlockedFileChanged(EncoderView* v, const juce::File& file)
{
    if (!file.existsAsFile())
    {
        v->showMessage({}, FormRules::success);
        headlockedReader.reset();
        return;
    }
    headlockedReader.reset(opener.open(file));
    const auto check = FormRules::checkHeadlockedInput(
        headlockedReader != nullptr ? static_cast<int>(headlockedReader->numChannels) : -1);
    v->showMessage(check.message.text, check.message.type);
    if (!check.keep)
        headlockedReader.reset();
}

// Decided at each opening of the chooser, so the pattern follows a format changed in between.
void MainContentComponent::videoChooserOpening(EncoderView* v)
{
    const juce::String name = selectedFormatName(*v);
    v->setVideoWildcard(name == "Ombra Matroska (Sonodesk 8 channel)" ||
                                name == "Semibra Matroska (Sonodesk 8 channel)"
                            ? "*.mp4;*.mkv;*.mov"
                            : "*.mp4");
}

// The path is stored without a test; validateEncodeRequest looks for the file when Encode is
// pressed, so a video deleted in the meantime is noticed.
void MainContentComponent::videoFileChanged(EncoderView* v, const juce::File& file)
{
    videoPath = file == juce::File() ? juce::String() : file.getFullPathName();
    videoLayout = v->getVideoLayout();
}

juce::File MainContentComponent::findFfmpeg(bool& found)
{
    const juce::File candidate = findFfmpegProgram();
    found = candidate.existsAsFile();
    return candidate;
}

// Gathers the facts for FormRules and carries out its verdict. The programs and the video are
// looked up afresh on each request, so a tool installed since the last try counts at once. The
// save wildcard is passed on for refusals as well.
void MainContentComponent::validateEncodeRequest(EncoderView* v, bool& proceed)
{
    FormRules::EncodeRequest request;
    request.formatName = selectedFormatName(*v);
    OutputFormat format;
    // For a name that is not in the list the extension stays empty, which FormRules treats as an
    // unknown format.
    if (findOutputFormat(formats, request.formatName, format))
        request.formatExtension = format.fileExtension;
    request.spatialLoaded = spatialReader != nullptr;
    request.headlockedLoaded = headlockedReader != nullptr;
    request.ffmpegCandidate = findFfmpeg(request.ffmpegFound).getFullPathName();
    request.pythonExists = juce::File(prefPage->getPythonPath()).existsAsFile();
    request.mp4boxExists = juce::File(prefPage->getMp4boxPath()).existsAsFile();
    request.videoExists = videoPath.isNotEmpty() && juce::File(videoPath).existsAsFile();

    const auto decision = FormRules::validateEncodeRequest(request);
    if (decision.logLine.isNotEmpty())
        juce::Logger::writeToLog(decision.logLine);
    if (decision.message.text.isNotEmpty())
        v->showMessage(decision.message.text, decision.message.type);
    if (decision.dialogText.isNotEmpty())
        juce::AlertWindow::showMessageBoxAsync(juce::MessageBoxIconType::WarningIcon,
                                               FormRules::dependenciesMissingTitle, decision.dialogText);
    v->setSaveWildcard(decision.wildcard);
    proceed = decision.proceed;
}

void MainContentComponent::startEncode(EncoderView* v, const juce::File& output)
{
    OutputFormat format;
    // Inputs and format are tested again here, as this call comes separately from the check; a
    // non-null progress turns down a second job while one is running.
    if ((spatialReader == nullptr && headlockedReader == nullptr) ||
        !findOutputFormat(formats, selectedFormatName(*v), format) || !format.create || progress != nullptr)
        return;

    Encoder::InitParams params;
    const auto map = FormRules::channelMapFor(v->isFromProTools(), spatialFormat);
    if (map.logLine.isNotEmpty())
        juce::Logger::writeToLog(map.logLine);
    // The component keeps ownership of both readers, so they must stay alive as long as the
    // encoder. Either may be null, but not both.
    params.spatial = spatialReader.get();
    params.headlocked = headlockedReader.get();
    params.outputPath = output.getFullPathName();
    params.spatialFormat = spatialFormat;
    std::copy(std::begin(map.map), std::end(map.map), params.channelMap);
    params.videoPath = videoPath;
    params.videoLayout = videoLayout;
    params.spatialMediaPath = defaultSpatialMediaPath();
    params.focusEnabled = v->getFocusEnabled();
    params.focusSizeDeg = v->getFocusSize();
    params.offFocusLevelDb = v->getOffFocusLevel();
    bool found = false;
    params.ffmpegPath = findFfmpeg(found).getFullPathName();
    params.pythonPath = prefPage->getPythonPath();
    params.mp4boxPath = prefPage->getMp4boxPath();
    v->showMessage({}, FormRules::success);

    // Two steps on purpose: a single reset(create(...)) would build the new encoder while the old
    // one, with its intermediate files, still existed.
    encoder.reset();
    encoder.reset(format.create(params));
    if (encoder == nullptr)
        return;
    encoder->addListener(this);
    auto* job = encoder.get();
    runJob(
        [this, job]
        {
            job->setProgressCallback(
                [this](double p, const juce::String& stage)
                {
                    if (progress != nullptr)
                        progress->report(p, stage);
                });
            // This result is reported by calling the handler directly. It runs on the job's
            // thread, which works because the handler only posts its message.
            if (job->runNow() == Encoder::RunResult::notPrepared)
                encoderFailed(job, job->getFailureMessage());
        },
        [job] { job->requestCancel(); });
}

// Expects progress to be null, since assigning a new window destroys the old one. The objects that
// run, cancel and poll point to must outlive the window.
void MainContentComponent::runJob(std::function<void()> run, std::function<void()> cancel,
                                  std::function<double()> poll)
{
    JobProgressWindow::Job job;
    job.run = std::move(run);
    job.cancel = std::move(cancel);
    job.poll = std::move(poll);
    job.done = [self = self](bool cancelled)
    {
        if (self != nullptr && self->progress != nullptr)
        {
            // Copied now because the window that holds the value is about to be deleted; the
            // getters still answer afterwards.
            self->lastJobProgress = self->progress->getLastProgress();
            self->lastJobCancelled = cancelled;
        }
        // The window's timer is still on the stack: the job objects go a moment later.
        juce::MessageManager::callAsync(
            [self]
            {
                if (self == nullptr)
                    return;
                // The window goes before the encoder its functions point to, and from here
                // isBusy() is false. A converter is left in place until the next conversion
                // replaces it.
                self->progress.reset();
                // A finished job's intermediate files go with it.
                self->encoder.reset();
                // The place the progress window covered.
                self->getTopLevelComponent()->repaint();
            });
    };
    progress = std::make_unique<JobProgressWindow>(EncoderTexts::encodingStatus, std::move(job));
    ++jobsStarted;
    progress->start();
}

// For calls from a job's thread: the text is copied into the posted function, and the form is
// touched only on the message thread, if the component still exists.
void MainContentComponent::showMessageLater(const juce::String& text, int type)
{
    juce::MessageManager::callAsync(
        [self = self, text, type]
        {
            if (self != nullptr)
                self->view.showMessage(text, type);
        });
}

void MainContentComponent::encoderFinished(Encoder*)
{
    showMessageLater(EncoderTexts::encodingDone.text, FormRules::success);
}

void MainContentComponent::encoderFailed(Encoder*, const juce::String&)
{
    showMessageLater("Failed! Access the log by going to 'File/Show Log..' in the menu bar",
                     FormRules::error);
}

void MainContentComponent::processingFinished(GenericProcessor* processor)
{
    showMessageLater("Done!", FormRules::success);
    // The cast is null for other processors, which then get the message alone.
    if (auto* job = dynamic_cast<QlnWavpackDecoder*>(processor))
        QLN::revealInFileBrowser(job->getOutputFile());
}

void MainContentComponent::processingFailed(GenericProcessor*, const juce::String& message)
{
    showMessageLater(message, FormRules::error);
}

juce::StringArray MainContentComponent::getMenuBarNames()
{
    juce::StringArray names;
    for (const auto& menu : EncoderTexts::menuBar)
        names.add(menu.name);
    return names;
}

// An index that matches no menu in the table gives an empty menu.
juce::PopupMenu MainContentComponent::getMenuForIndex(int index, const juce::String&)
{
    juce::PopupMenu menu;
    for (const auto& m : EncoderTexts::menuBar)
        if (m.topLevelId == index)
            for (const auto& entry : m.entries)
                menu.addItem(entry.id, entry.text, true, false);
    return menu;
}

// Item ids repeat from menu to menu, so both values are needed: 1001 is the log in menu 0, the
// preferences in menu 1 and the help page in menu 2.
void MainContentComponent::menuItemSelected(int id, int index)
{
    if (index == 0 && id == 1001)
    {
        QLN::revealInFileBrowser(
            juce::FileLogger::getSystemLogFileFolder().getChildFile(appFolderName).getChildFile(logFileName));
    }
    else if (index == 0 && id == 1002)
        convertQlnFile();
    else if (index == 1 && id == 1001)
        prefPage->showPreferences();
    else if (index == 1 && id == 1002)
        view.checkForUpdates(true, true);
    else if (index == 2 && id == 1001)
        QLN::openWebLink(juce::URL(prefPage->getSettings().getValue(helpUrlKey)));
}

void MainContentComponent::convertQlnFile()
{
    if (progress != nullptr)
        return;
    // Held in a member because launchAsync returns at once and the chooser has to live until its
    // callback has run.
    qlnChooser =
        std::make_unique<juce::FileChooser>("Choose a .qln file to convert..", juce::File(), "*.qln");
    qlnChooser->launchAsync(
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [self = self](const juce::FileChooser& chooser)
        {
            const juce::File input = chooser.getResult();
            if (self == nullptr || input == juce::File())
                return;
            // Built in a local first: if the constructor throws, converter stays as it was and no
            // progress window opens. The output goes beside the input, so take.qln becomes
            // take.wav.
            std::unique_ptr<GenericProcessor> job;
            try
            {
                job = std::make_unique<QlnWavpackDecoder>(input, input.withFileExtension(".wav"));
            }
            catch (const std::runtime_error& e)
            {
                if (*e.what() != 0)
                    self->view.showMessage(juce::String::fromUTF8(e.what()), FormRules::error);
                return;
            }
            self->converter = std::move(job);
            self->converter->addListener(self.getComponent());
            auto* converter = self->converter.get();
            // The third function makes the progress window poll the converter for its progress,
            // where an encoder reports its own.
            self->runJob([converter] { converter->runNow(); }, [converter] { converter->requestCancel(); },
                         [converter] { return converter->getProgressValue(); });
        });
}
