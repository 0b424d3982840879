/*
 * Holds the launcher form's choices and turns them into the player's argument texts, while a
 * thread of its own browses for clock services. Replies arrive on that thread, go into the
 * registry at once, and reach the selector only under the message-thread lock. A chosen id leads
 * back to its service through the registry. File choices arrive through fileChanged(), which keeps
 * the video and audio files consistent and tells the form's listeners.
 */
#include "VideoOptions.h"

#include "VideoCheck.h"

#include "ui/constants/Palette.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace QLN
{

// Browses for the clock services until the form goes. It waits on the browse's socket and on a stop
// descriptor, so that stopping never waits for the network.
class VideoOptions::BrowseThread : public juce::Thread
{
  public:
    explicit BrowseThread(VideoOptions& owner_)
        : juce::Thread("Clock browse"), owner(owner_), stopFd(::eventfd(0, EFD_CLOEXEC))
    {
        // Started in the body, once owner and stopFd are set, because run() uses both straight
        // away.
        startThread();
    }

    ~BrowseThread() override
    {
        // The exit flag comes first: it also makes a thread waiting for the message-thread lock
        // give up. Without it, a form destroyed on the message thread would wait for a thread that
        // is waiting for the message thread.
        signalThreadShouldExit();
        if (stopFd >= 0)
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(stopFd, &one, sizeof one);
        }
        // Waits without a limit. The descriptor may be closed only afterwards, since the thread
        // polls it until it ends.
        stopThread(-1);
        if (stopFd >= 0)
            ::close(stopFd);
    }

    void run() override
    {
        auto browse = Zeroconf::browse(
            0, 0, kClockServiceType, nullptr,
            [this](Zeroconf::BrowseServiceRef&, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                   DNSServiceErrorType errorCode, const char* name, const char* type, const char* domain)
            { owner.browseReply(*this, flags, interfaceIndex, errorCode, name, type, domain); });
        // Without a reference (no DNS-SD service) there is nothing to wait for: the thread ends. The same
        // when the service keeps failing.
        int failures = 0;
        while (!threadShouldExit() && browse->serviceRef != nullptr && failures < 10)
        {
            const int ready = Zeroconf::waitForReply(browse->serviceRef, stopFd, -1);
            if (ready != 1)
                break;
            if (threadShouldExit())
                break;
            // Counts failures in a row: nine failures and a success start again at 0, a tenth
            // consecutive failure ends the loop. The call runs the browse callback on this thread.
            failures =
                DNSServiceProcessResult(browse->serviceRef) == kDNSServiceErr_NoError ? 0 : failures + 1;
        }
        // Released on this thread, so no callback can come once the destructor's wait is over.
        browse.reset();
    }

  private:
    VideoOptions& owner;
    const int stopFd;
};

VideoOptions::VideoOptions()
{
    // The item ids are what the argument getters translate, so the two must change together. Id 0
    // is not available for an item: it stands for no selection.
    stereoFormat.setLabelText("Select format");
    stereoFormat.addItem("Mono", 1);
    stereoFormat.addItem("Over-under", 2);
    stereoFormat.addItem("Side-by-side", 3);
    stereoFormat.setSelectedId(1, juce::dontSendNotification);
    stereoFormat.setBackgroundColour(Palette::fieldBackground);
    stereoFormat.setLabelWidth(130.0f);

    displayMode.setLabelText("Select Display mode");
    displayMode.addItem("Desktop", 1);
    displayMode.addItem("VR", 2);
    displayMode.setSelectedId(1, juce::dontSendNotification);
    displayMode.setBackgroundColour(Palette::fieldBackground);
    displayMode.setLabelWidth(130.0f);

    videoLoader.setLabelWidth(130);

    clockSelector.setLabelText("Connect to DAW clock");
    clockSelector.setTextWhenNothingSelected("Computer Name");
    clockSelector.setBackgroundColour(Palette::fieldBackground);
    clockSelector.setLabelWidth(130.0f);

    tooltipWindow->setMillisecondsBeforeTipAppears(700);

    // From here on browseReply() may run on the other thread.
    browseThread = std::make_unique<BrowseThread>(*this);

    addAndMakeVisible(videoCard);
    addAndMakeVisible(clockCard);
    addAndMakeVisible(audioCard);
    videoCard.setComponents(&videoTitle, {&videoLoader, &stereoFormat, &displayMode});
    clockCard.setComponents(&clockTitle, {&clockSelector});
    audioCard.setComponents(&audioTitle, {&audioLoader});
    videoLoader.addListener(this);
    audioLoader.addListener(this);
}

VideoOptions::~VideoOptions()
{
    // Joins the thread while the selector, the registry and the refill counter still exist, as
    // browseReply() uses all three.
    browseThread.reset();
    videoLoader.removeListener(this);
    audioLoader.removeListener(this);
}

bool VideoOptions::isBrowsing() const
{
    return browseThread != nullptr && browseThread->isThreadRunning();
}

bool VideoOptions::hasVideoFile() const
{
    return videoFile.existsAsFile();
}

bool VideoOptions::hasAudioFile() const
{
    return audioFile != juce::File() && audioFile.exists();
}

juce::String VideoOptions::getVideoPath() const
{
    // The quotes are part of the argument, since no shell removes them. Without a video the result
    // is just the two quote characters.
    return "\"" + videoFile.getFullPathName() + "\"";
}

juce::String VideoOptions::getAudioArgument() const
{
    return hasAudioFile() ? "\"" + audioFile.getFullPathName() + "\"" : juce::String("\"nothing.qln\"");
}

juce::String VideoOptions::getVrEnabledArgument() const
{
    return displayMode.getSelectedId() == 2 ? "true" : "false";
}

juce::String VideoOptions::getStereoModeArgument() const
{
    switch (stereoFormat.getSelectedId())
    {
    case 2:
        return "over_under";
    case 3:
        return "side_by_side";
    default:
        return "mono";
    }
}

std::unique_ptr<Zeroconf::Service> VideoOptions::getSelectedClockService() const
{
    const int id = clockSelector.getSelectedId();
    if (id == 0)
        return nullptr;
    // Between a service's removal and the refill of the selector the id may be gone: no selection then.
    if (auto service = services.find(id))
        return std::make_unique<Zeroconf::Service>(std::move(*service));
    return nullptr;
}

void VideoOptions::resized()
{
    const int w = getWidth();
    videoCard.layOutAt(15, 15, w - 30);
    // setStandalone() only stores the mode; the cards follow it at the next layout.
    clockCard.setVisible(!standalone);
    audioCard.setVisible(standalone);
    auto& shown = standalone ? audioCard : clockCard;
    shown.layOutAt(15, videoCard.getBottom() + 15, w - 30);
    // Changing the height calls resized() again. The second pass arrives at the same size, and
    // setting an unchanged size ends the recursion.
    setSize(w, shown.getBottom() + 15);
}

void VideoOptions::fileChanged(FileLoaderWithLabel* loader)
{
    if (loader == &videoLoader)
    {
        videoFile = videoLoader.getFile();
        const std::string path = videoFile.getFullPathName().toStdString();
        // A suite Matroska file serves as its own audio file. Choosing an ordinary video next
        // drops that audio again, whereas a .qln file chosen earlier is kept.
        if (Player::hasOmbraMetadata(Player::ffmpegFolder().c_str(), path.c_str()))
            audioFile = videoFile;
        else if (audioFile.getFileExtension().containsIgnoreCase("mkv"))
            audioFile = juce::File();
    }
    else if (loader == &audioLoader)
    {
        audioFile = audioLoader.getFile();
    }
    sendChangeMessage();
}

void VideoOptions::browseReply(juce::Thread& thread, DNSServiceFlags flags, std::uint32_t interfaceIndex,
                               DNSServiceErrorType errorCode, const char* name, const char* type,
                               const char* domain)
{
    if (errorCode != kDNSServiceErr_NoError)
        return;
    const Zeroconf::Service service{name != nullptr ? name : "", type != nullptr ? type : "",
                                    domain != nullptr ? domain : "", interfaceIndex};
    // Without the add flag a reply announces a removal.
    if ((flags & kDNSServiceFlagsAdd) != 0)
        services.add(service);
    else
        services.remove(service);
    // More replies are on their way, so the refill is left to the last one of the batch.
    if ((flags & kDNSServiceFlagsMoreComing) != 0)
        return;
    // The selector is the message thread's: it is refilled under its lock, which a stopping browse gives up.
    const juce::MessageManagerLock lock(&thread);
    if (!lock.lockWasGained())
        return;
    services.fillComboBox(clockSelector);
    ++refills;
}

} // namespace QLN
