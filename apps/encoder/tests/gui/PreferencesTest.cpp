// The preferences page and the settings file: values kept across a restart, a broken file replaced by the
// defaults with a notice, and the update check's answer in the form's overlay.

#include "MainContentComponent.h"
#include "PrefPage.h"

#include "testsupport/ScopedEnv.h"
#include "testsupport/TempFolder.h"
#include "ui/services/Settings.h"

#include <gtest/gtest.h>

class Preferences : public ::testing::Test
{
  protected:
    juce::File settingsFile() const { return makeSettingsOptions("Ombra Encoder").getDefaultFile(); }

    void TearDown() override { folder.deleteRecursively(); }

    juce::File folder = makeTempFolder("encprefs");
    ScopedEnv config{"XDG_CONFIG_HOME", folder.getChildFile("config").getFullPathName()};
};

TEST_F(Preferences, PathsAndSwitchSurviveARestart)
{
    const auto python = folder.getChildFile("python");
    const auto mp4box = folder.getChildFile("MP4Box");
    python.replaceWithText("#!/bin/sh\n");
    mp4box.replaceWithText("#!/bin/sh\n");
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        // A fresh file gets the defaults, and the switch is on.
        EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
        EXPECT_TRUE(page.getUpdatesToggle().getToggleState());
        // What the user picks in the dialog is written at once; the switch when the page goes.
        page.getPythonLoader().setFile(python, true);
        page.getMp4boxLoader().setFile(mp4box, true);
        page.getUpdatesToggle().setToggleState(false, juce::dontSendNotification);
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
    }
    ASSERT_TRUE(settingsFile().existsAsFile());
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
        EXPECT_EQ(mp4box.getFullPathName(), page.getMp4boxPath());
        EXPECT_FALSE(page.getUpdatesToggle().getToggleState());
        EXPECT_TRUE(page.getSettingsNotice().isEmpty());
    }
    // A python path that names no file is kept (the Encode check reports it); an MP4Box path that names
    // none is replaced by a default.
    python.deleteFile();
    mp4box.deleteFile();
    {
        QLN::EncoderApp::PrefPage page(nullptr);
        page.loadDefaults();
        EXPECT_EQ(python.getFullPathName(), page.getPythonPath());
        EXPECT_EQ(juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                          .getSiblingFile("MP4Box")
                          .existsAsFile()
                      ? juce::File::getSpecialLocation(juce::File::currentExecutableFile)
                            .getSiblingFile("MP4Box")
                            .getFullPathName()
                      : juce::String("/usr/bin/MP4Box"),
                  page.getMp4boxPath());
    }
}

TEST_F(Preferences, BrokenSettingsFileGivesDefaultsAndANotice)
{
    for (const char* broken : {"<?xml version=\"1.0\"?><PROPERTIES><VALUE name=", "\x01\x02garbage\xff", ""})
    {
        settingsFile().getParentDirectory().createDirectory();
        ASSERT_TRUE(settingsFile().replaceWithData(broken, std::strlen(broken)));
        const auto kept = settingsFile().getSiblingFile(settingsFile().getFileName() + ".broken");
        kept.deleteFile();
        {
            MainContentComponent window;
            auto& page = window.getPrefPage();
            if (std::strlen(broken) == 0)
            {
                // An empty file holds no settings; nothing to say.
                EXPECT_TRUE(page.getSettingsNotice().isEmpty());
                continue;
            }
            EXPECT_TRUE(page.getSettingsNotice().contains("could not be read")) << broken;
            // Shown once the form's first choices have settled (they clear the card).
            juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
            EXPECT_TRUE(window.getView().getMessageCard().getMessage().contains(page.getSettingsNotice()));
            EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
            EXPECT_TRUE(page.getUpdatesToggle().getToggleState());
            EXPECT_TRUE(kept.existsAsFile()) << "the unreadable file is kept for the user";
            juce::MemoryBlock keptBytes;
            kept.loadFileAsData(keptBytes);
            EXPECT_EQ(juce::MemoryBlock(broken, std::strlen(broken)), keptBytes);
        }
        // The next start reads the file the first one wrote.
        QLN::EncoderApp::PrefPage page(nullptr);
        EXPECT_TRUE(page.getSettingsNotice().isEmpty()) << broken;
        EXPECT_EQ(juce::String("/usr/bin/python3"), page.getPythonPath());
    }
}

namespace
{
// The update server of the window's decision tests, with a certificate made here.
class UpdateServerProcess
{
  public:
    explicit UpdateServerProcess(const juce::File& folder)
    {
        cert = folder.getChildFile("cert.pem");
        const auto key = folder.getChildFile("key.pem");
        juce::ChildProcess openssl;
        openssl.start(juce::StringArray{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                        key.getFullPathName(), "-out", cert.getFullPathName(), "-days", "1",
                                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                      0);
        openssl.waitForProcessToFinish(60000);
        server.start(
            juce::StringArray{
                "/usr/bin/python3",
                juce::File(OMBRA_ENCODER_WINDOW_TESTS).getChildFile("update_server.py").getFullPathName(),
                cert.getFullPathName(), key.getFullPathName()},
            juce::ChildProcess::wantStdOut);
        juce::String line;
        char c = 0;
        while (server.readProcessOutput(&c, 1) == 1 && c != '\n')
            line << c;
        port = line.getIntValue();
    }
    ~UpdateServerProcess() { server.kill(); }

    juce::String url(const juce::String& path) const
    {
        return "https://127.0.0.1:" + juce::String(port) + path;
    }

    juce::File cert;
    int port = 0;

  private:
    juce::ChildProcess server;
};

void writeUpdateSettings(const juce::String& url, const juce::File& cert, bool automatic)
{
    juce::PropertiesFile settings(makeSettingsOptions("Ombra Encoder"));
    settings.setValue("update_url", url);
    settings.setValue("update_ca_file", cert.getFullPathName());
    settings.setValue("check_updates", automatic ? "1" : "0");
    settings.saveIfNeeded();
}
} // namespace

TEST_F(Preferences, UpdateAnswersInTheOverlay)
{
    UpdateServerProcess server(folder);
    ASSERT_GT(server.port, 0);

    // At start, with the switch on: a newer version is announced with its download link.
    writeUpdateSettings(server.url("/newer"), server.cert, true);
    {
        MainContentComponent window;
        auto& overlay = window.getView().getOverlay();
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(juce::String("Sonodesk v3.4 is available to download. You have v3.3.1.\n\nFaster encodes"),
                  overlay.getCard().getMessage());
        EXPECT_EQ(juce::String("Download"), overlay.getCard().getDownloadButton().getButtonText());
        EXPECT_EQ(juce::String("https://example.org/get"),
                  overlay.getCard().getDownloadUrl().toString(false));
    }
    // With the switch off nothing is shown at start; the menu item still asks.
    writeUpdateSettings(server.url("/same"), server.cert, false);
    {
        MainContentComponent window;
        auto& overlay = window.getView().getOverlay();
        EXPECT_FALSE(overlay.isVisible());
        window.menuItemSelected(1002, 1);
        EXPECT_TRUE(overlay.isVisible());
        EXPECT_EQ(juce::String("Sonodesk is up to date"), overlay.getCard().getMessage());
    }
    // A redirect to plain http fails: silent at start, reported when asked.
    writeUpdateSettings(server.url("/to-http"), server.cert, true);
    {
        MainContentComponent window;
        auto& overlay = window.getView().getOverlay();
        EXPECT_FALSE(overlay.isVisible());
        window.menuItemSelected(1002, 1);
        EXPECT_EQ(juce::String("Failed to check for updates"), overlay.getCard().getMessage());
    }
}

TEST_F(Preferences, OverlayAndDialogOnScreen)
{
    UpdateServerProcess server(folder);
    writeUpdateSettings(server.url("/newer"), server.cert, true);
    juce::DocumentWindow window("Ombra Encoder (v3.3.1)", juce::Colour(0xFFD3D3D3),
                                juce::DocumentWindow::closeButton);
    auto* content = new MainContentComponent();
    window.setContentOwned(content, true);
    window.centreWithSize(window.getWidth(), window.getHeight());
    window.setVisible(true);
    auto shot = [](const juce::String& name)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
        const auto shots = juce::File(OMBRA_ENCODER_SCREENSHOTS);
        shots.createDirectory();
        juce::ChildProcess import;
        import.start(juce::StringArray{"import", "-window", "root",
                                       shots.getChildFile(name + ".png").getFullPathName()});
        import.waitForProcessToFinish(20000);
    };
    EXPECT_TRUE(content->getView().getOverlay().isShowing());
    shot("update-overlay");
    content->menuItemSelected(1001, 1);
    ASSERT_NE(nullptr, content->getPrefPage().getDialog());
    EXPECT_TRUE(content->getPrefPage().isShowing());
    EXPECT_EQ(juce::String("/usr/bin/python3"),
              content->getPrefPage().getPythonLoader().getFile().getFullPathName());
    shot("preferences");
}
