/*
 * Checks where settings, shared data and installed programs are looked for, and how stored
 * preferences are read and defaulted. The fixture points HOME into a fresh temporary folder and
 * clears the four override variables, so most expected paths are built from that folder. Tests
 * then set variables and call the functions again, which works only if the environment is read at
 * each call. One test goes through a real properties file on disk, while the preference rules are
 * checked on in-memory property sets.
 */
#include <cstdlib>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "ui/services/Settings.h"

namespace
{
// Each test runs in its own process: the environment it sets stays its own.
class SettingsTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name, so the folder has to be made explicitly. HOME
        // then points at a child of it that is not created here.
        root = juce::File::createTempFile("ombra-settings");
        ASSERT_TRUE(root.createDirectory());
        setenv("HOME", root.getChildFile("home").getFullPathName().toRawUTF8(), 1);
        // Values inherited from the machine running the test would otherwise override HOME and
        // change the expected paths.
        for (auto* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "OMBRA_COMMON_DATA", "OMBRA_PROGRAM_FILES"})
            unsetenv(name);
    }
    // Runs after a failed ASSERT too, so a test that stops early still removes its folder.
    void TearDown() override { root.deleteRecursively(); }

    juce::String path(const char* relative) const { return root.getChildFile(relative).getFullPathName(); }

    juce::File root;
};

TEST_F(SettingsTest, SharedDataFolderFollowsTheEnvironment)
{
    // The order of choice is a non-empty OMBRA_COMMON_DATA, then an absolute XDG_DATA_HOME, then
    // .local/share under HOME. Trailing slashes are dropped: "/opt/common//" gives
    // "/opt/common/Ombra Sonodesk".
    const struct
    {
        const char* common;
        const char* xdg;
        // Holds its own string because path() returns a temporary; a plain pointer into it would
        // dangle.
        juce::String expected;
    } cases[] = {
        {nullptr, nullptr, path("home/.local/share/Ombra Sonodesk")},
        {nullptr, "/srv/data", "/srv/data/Ombra Sonodesk"},
        {nullptr, "/srv/data/", "/srv/data/Ombra Sonodesk"},
        {nullptr, "relative/data", path("home/.local/share/Ombra Sonodesk")},
        {"/opt/common", "/srv/data", "/opt/common/Ombra Sonodesk"},
        {"/opt/common//", nullptr, "/opt/common/Ombra Sonodesk"},
        {"", "/srv/data", "/srv/data/Ombra Sonodesk"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.expected);
        // Null means unset and "" means set but empty. Each row settles both variables, so nothing
        // leaks in from the row before.
        c.common != nullptr ? setenv("OMBRA_COMMON_DATA", c.common, 1) : unsetenv("OMBRA_COMMON_DATA");
        c.xdg != nullptr ? setenv("XDG_DATA_HOME", c.xdg, 1) : unsetenv("XDG_DATA_HOME");
        EXPECT_EQ(getSharedDataFolder(), c.expected.toStdString());
    }
}

TEST_F(SettingsTest, AppDataFolderFollowsTheEnvironmentAndIsNotCreated)
{
    EXPECT_EQ(getAppDataFolder().getFullPathName(), path("home/.config/Ombra Sonodesk"));
    setenv("XDG_CONFIG_HOME", path("cfg").toRawUTF8(), 1);
    EXPECT_EQ(getAppDataFolder().getFullPathName(), path("cfg/Ombra Sonodesk"));
    // Asking for the path must have no side effect on disk, even after several calls.
    EXPECT_FALSE(getAppDataFolder().exists());
    setenv("XDG_CONFIG_HOME", "relative/cfg", 1);
    EXPECT_EQ(getAppDataFolder().getFullPathName(), path("home/.config/Ombra Sonodesk"));
}

TEST_F(SettingsTest, ProgramFilesFolder)
{
    EXPECT_EQ(getProgramFilesFolder().getFullPathName(), juce::String(OMBRA_INSTALL_PREFIX));
    setenv("OMBRA_PROGRAM_FILES", "/opt/programs", 1);
    EXPECT_EQ(getProgramFilesFolder().getFullPathName(), "/opt/programs");
    // The mp4box path is built from the program folder at call time, so the override moves it as
    // well.
    EXPECT_EQ(SettingsDefaults::mp4boxPath().getFullPathName(), "/opt/programs/GPAC/mp4box");
}

TEST_F(SettingsTest, KeysAndOptions)
{
    // Spelled out as literals because these strings name the folder and keys of stored settings: a
    // renamed key would no longer find its saved value.
    EXPECT_EQ(SettingsKeys::productFolder, "Ombra Sonodesk");
    EXPECT_EQ(SettingsKeys::pythonPath, "python_path");
    EXPECT_EQ(SettingsKeys::mp4boxPath, "mp4box_path");
    EXPECT_EQ(SettingsKeys::checkUpdates, "check_updates");

    setenv("XDG_CONFIG_HOME", path("cfg").toRawUTF8(), 1);
    const auto o = makeSettingsOptions("Ombra Encoder");
    EXPECT_EQ(o.applicationName, "Ombra Encoder");
    EXPECT_EQ(o.filenameSuffix, ".properties");
    EXPECT_EQ(o.folderName, path("cfg/Ombra Sonodesk"));
    EXPECT_EQ(o.osxLibrarySubFolder, "Application Support");
    // On Linux JUCE starts from /var for common settings, but an absolute folderName replaces that
    // base, so the file still lands under cfg.
    EXPECT_TRUE(o.commonToAllUsers);
    EXPECT_FALSE(o.ignoreCaseOfKeyNames);
    EXPECT_FALSE(o.doNotSave);
    EXPECT_EQ(o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ(o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ(o.processLock, nullptr);
    EXPECT_EQ(o.getDefaultFile().getFullPathName(), path("cfg/Ombra Sonodesk/Ombra Encoder.properties"));
}

TEST_F(SettingsTest, SettingsLandInThePerUserFolder)
{
    setenv("XDG_CONFIG_HOME", path("cfg").toRawUTF8(), 1);
    // PropertiesFile uses a timer and change messages, so JUCE must be initialised before the
    // properties exist and outlive them.
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto file = root.getChildFile("cfg/Ombra Sonodesk/Ombra Player.properties");
    {
        juce::ApplicationProperties properties;
        properties.setStorageParameters(makeSettingsOptions("Ombra Player"));
        auto* settings = properties.getCommonSettings(true);
        ASSERT_NE(settings, nullptr);
        EXPECT_TRUE(SettingsDefaults::shouldCheckForUpdates(*settings));
        SettingsDefaults::applyPreferenceDefaults(*settings, SettingsDefaults::pythonPath(),
                                                  SettingsDefaults::mp4boxPath(),
                                                  SettingsDefaults::mp4boxFallbackPath());
        // "0" differs from the default of on, so reading it back later proves that it was stored.
        settings->setValue(SettingsKeys::checkUpdates, "0");
    } // saved when destroyed

    ASSERT_TRUE(file.existsAsFile());
    const auto xml = juce::parseXML(file);
    ASSERT_NE(xml, nullptr);
    // Walks the name and val attributes of JUCE's XML format. The "<missing>" result keeps an
    // absent key apart from an empty value.
    auto valueOf = [&](const juce::String& key)
    {
        for (auto* e : xml->getChildIterator())
            if (e->getStringAttribute("name") == key)
                return e->getStringAttribute("val");
        return juce::String("<missing>");
    };
    EXPECT_EQ(valueOf("check_updates"), "0");
    EXPECT_EQ(valueOf("python_path"), "/usr/bin/python3");
    // This is the fallback, so the test needs the first choice, GPAC/mp4box under the program
    // folder, to be absent.
    EXPECT_EQ(valueOf("mp4box_path"), "/usr/bin/MP4Box");
    EXPECT_FALSE(juce::File("/var/Ombra Sonodesk").exists());

    // A second instance has to load the file again, so the value comes from disk and not from
    // memory.
    juce::ApplicationProperties again;
    again.setStorageParameters(makeSettingsOptions("Ombra Player"));
    EXPECT_FALSE(SettingsDefaults::shouldCheckForUpdates(*again.getCommonSettings(true)));
}

TEST_F(SettingsTest, CheckUpdatesDefaultsToOn)
{
    // A missing key counts as on. "2" does too, so the rule is not a comparison with "1"; "0" and
    // the empty string switch the check off.
    const struct
    {
        const char* stored;
        bool check;
    } cases[] = {{nullptr, true}, {"1", true}, {"0", false}, {"2", true}, {"", false}};
    for (const auto& c : cases)
    {
        juce::PropertySet settings;
        if (c.stored != nullptr)
            settings.setValue(SettingsKeys::checkUpdates, c.stored);
        EXPECT_EQ(SettingsDefaults::shouldCheckForUpdates(settings), c.check)
            << (c.stored ? c.stored : "missing");
    }
}

TEST_F(SettingsTest, PreferenceDefaults)
{
    // None of these files exists yet. Each is created just before the block that needs it, so the
    // order of the blocks matters.
    const auto first = root.getChildFile("first/mp4box");
    const auto second = root.getChildFile("second/mp4box");
    const auto other = root.getChildFile("other/mp4box");

    // Empty values: python gets its default; mp4box the second choice when the first is missing.
    juce::PropertySet empty;
    // Neither program exists here, and the second path is stored all the same.
    SettingsDefaults::applyPreferenceDefaults(empty, "/usr/bin/python3", first, second);
    EXPECT_EQ(empty.getValue(SettingsKeys::pythonPath), "/usr/bin/python3");
    EXPECT_EQ(empty.getValue(SettingsKeys::mp4boxPath), second.getFullPathName());

    // A python path is kept even when it names nothing; a missing mp4box becomes the first choice once it
    // exists.
    ASSERT_TRUE(first.create());
    juce::PropertySet kept;
    kept.setValue(SettingsKeys::pythonPath, "/nowhere/python");
    kept.setValue(SettingsKeys::mp4boxPath, "/nowhere/mp4box");
    SettingsDefaults::applyPreferenceDefaults(kept, "/usr/bin/python3", first, second);
    EXPECT_EQ(kept.getValue(SettingsKeys::pythonPath), "/nowhere/python");
    EXPECT_EQ(kept.getValue(SettingsKeys::mp4boxPath), first.getFullPathName());

    // An existing program stays.
    ASSERT_TRUE(other.create());
    juce::PropertySet existing;
    existing.setValue(SettingsKeys::mp4boxPath, other.getFullPathName());
    SettingsDefaults::applyPreferenceDefaults(existing, "/usr/bin/python3", first, second);
    EXPECT_EQ(existing.getValue(SettingsKeys::mp4boxPath), other.getFullPathName());
}

TEST_F(SettingsTest, ArialResolvesToLiberationSans)
{
    const auto font = makeArialFont();
    EXPECT_EQ(font.getHeight(), 13.0f);
    EXPECT_EQ(font.getStyleFlags(), juce::Font::plain);
    EXPECT_EQ(font.getTypefaceName(), "Liberation Sans");
    // The font name alone is only what was asked for; the typeface shows what was really found, so
    // Liberation Sans must be installed.
    ASSERT_NE(font.getTypefacePtr(), nullptr);
    EXPECT_EQ(font.getTypefacePtr()->getName(), "Liberation Sans");
}
} // namespace
