// What the equirectangular views share: the opacity popup, the darkening it sets, the grid overlay, and the
// video quad that shows one eye's part of the frame (drawn on the test display's OpenGL, read back).
#include <mutex>

#include "EditorFixture.h"
#include "GlReadback.h"
#include "editor/SharedEquirectUi.h"
#include "editor/VideoQuad.h"

using namespace QLN;
using namespace juce::gl;
using SyntheticInput::pump;

using SharedEquirectUiTest = ViewFixture;

TEST_F(SharedEquirectUiTest, TheOpacitySetsTheDarkeningWithinItsRange)
{
    SharedEquirectUi ui;
    SharedEquirectUi::EquirectGrid grid;
    EXPECT_FLOAT_EQ(grid.overlayAlpha, 0.7f);
    const struct
    {
        float value, alpha;
    } cases[] = {{-10.0f, 0.0f}, {0.0f, 0.0f},   {40.0f, 0.28f},
                 {50.0f, 0.35f}, {100.0f, 0.7f}, {250.0f, 0.7f}};
    for (const auto& c : cases)
    {
        ui.setOverlayOpacity(grid, c.value);
        EXPECT_NEAR(grid.overlayAlpha, c.alpha, 1e-6f) << c.value;
    }
}

TEST_F(SharedEquirectUiTest, ThePopupSitsTopRightWithAFullWidthSlider)
{
    SharedEquirectUi ui;
    juce::Component parent;
    parent.setSize(800, 400);
    parent.addChildComponent(ui.getOpacityPopup());
    EXPECT_FALSE(ui.getOpacityPopup().isVisible());
    ui.layoutOpacityPopup(parent);
    EXPECT_EQ(ui.getOpacityPopup().getBounds(), juce::Rectangle<int>(559, 0, 241, 44));
    ui.showOpacityPopup(true);
    EXPECT_TRUE(ui.getOpacityPopup().isVisible());
    auto& slider = ui.getOpacitySlider();
    EXPECT_EQ(slider.getWidth(), 229); // 95% of 241, rounded
    EXPECT_EQ(slider.getBounds().getCentre(), juce::Point<int>(120, 22));
    EXPECT_FALSE(slider.getLabel().isVisible());
    EXPECT_EQ(slider.getInternalSlider().getWidth(), slider.getWidth());
    EXPECT_EQ(slider.getInternalSlider().getMinimum(), 0.0);
    EXPECT_EQ(slider.getInternalSlider().getMaximum(), 100.0);
    EXPECT_EQ(slider.getInternalSlider().getTextValueSuffix(), "%");
    ui.showOpacityPopup(false);
    EXPECT_FALSE(ui.getOpacityPopup().isVisible());
}

TEST_F(SharedEquirectUiTest, TheGridMarksEvery45DegreesAndCanBeHidden)
{
    SharedEquirectUi ui;
    SharedEquirectUi::EquirectGrid grid;
    ui.rebuildGrid(grid, 720.0f, 360.0f);
    ASSERT_TRUE(grid.image.isValid());
    // Azimuth a at x = (a + 180) / 360 x 720; elevation e at y = (90 - e) / 180 x 360.
    for (int x : {180, 270, 360, 450, 540, 630})
        EXPECT_GT(grid.image.getPixelAt(x, 120).getAlpha(), 20) << x;
    for (int x : {200, 300, 400, 500, 600})
        EXPECT_EQ(grid.image.getPixelAt(x, 120).getAlpha(), 0) << x;
    for (int y : {90, 180, 270})
        EXPECT_GT(grid.image.getPixelAt(300, y).getAlpha(), 20) << y;
    EXPECT_EQ(grid.image.getPixelAt(300, 130).getAlpha(), 0);
    // Labels along the bottom: "45" and its degree sign right of the 45-degree line.
    int label = 0;
    for (int y = 342; y < 360; ++y)
        for (int x = 455; x < 480; ++x)
            label += grid.image.getPixelAt(x, y).getAlpha() > 20 ? 1 : 0;
    EXPECT_GT(label, 10);

    auto painted = [&]
    {
        juce::Image out(juce::Image::ARGB, 720, 360, true);
        juce::Graphics g(out);
        ui.paintGrid(grid, g);
        return out.getPixelAt(450, 120).getAlpha();
    };
    EXPECT_GT(painted(), 20);
    ui.setGridShown(grid, false);
    EXPECT_EQ(painted(), 0);
}

namespace
{
// A window whose render thread draws a 2 x 2 texture through the video quad in each stereo layout and reads
// the frames back.
class QuadWindow : public juce::Component, private juce::OpenGLRenderer
{
  public:
    QuadWindow()
    {
        context.setRenderer(this);
        context.setComponentPaintingEnabled(false);
        context.attachTo(*this);
    }
    ~QuadWindow() override { context.detach(); }

    bool done() const { return finished.load(); }
    std::vector<juce::Image> frames;
    bool initialised = false;

  private:
    void newOpenGLContextCreated() override {}
    void openGLContextClosing() override {}
    void renderOpenGL() override
    {
        if (finished.load())
            return;
        const int w = getWidthOnGl(), h = getHeightOnGl();
        // Texels as the shared renderer holds them: B, G, R, A. Top row red, green; bottom row blue, white.
        const juce::uint8 texels[] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels);
        VideoQuad quad;
        initialised = quad.initialise(context);
        for (int mode : {0, 1, 2})
        {
            glViewport(0, 0, w, h);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            quad.draw(texture, mode);
            frames.push_back(readGlFrame(w, h));
        }
        quad.release();
        glDeleteTextures(1, &texture);
        finished = true;
    }
    int getWidthOnGl() const { return 64; }
    int getHeightOnGl() const { return 64; }

    juce::OpenGLContext context;
    std::atomic<bool> finished{false};
};
} // namespace

TEST_F(SharedEquirectUiTest, TheVideoQuadShowsOneEyesPartOfTheFrame)
{
    EXPECT_EQ(VideoQuad::textureCoordinates(1), (std::array<float, 8>{0, 0, 1, 0, 0, 0.5f, 1, 0.5f}));
    EXPECT_EQ(VideoQuad::textureCoordinates(2), (std::array<float, 8>{0, 0, 0.5f, 0, 0, 1, 0.5f, 1}));
    EXPECT_EQ(VideoQuad::textureCoordinates(7), (std::array<float, 8>{0, 0, 1, 0, 0, 1, 1, 1}));

    QuadWindow window;
    show(window, {50, 50, 64, 64});
    for (int i = 0; i < 500 && !window.done(); ++i)
        pump(10);
    ASSERT_TRUE(window.done());
    ASSERT_TRUE(window.initialised);
    ASSERT_EQ(window.frames.size(), 3u);
    const auto red = juce::Colours::red, green = juce::Colour(0, 255, 0), blue = juce::Colours::blue,
               white = juce::Colours::white;
    const struct
    {
        int frame;
        juce::Colour topLeft, topRight, bottomLeft, bottomRight;
    } cases[] = {{0, red, green, blue, white}, // the whole frame, colours as stored (B, G, R, A swapped back)
                 {1, red, green, red, green},  // top-bottom stereo: the upper half
                 {2, red, red, blue, blue}};   // left-right stereo: the left half
    for (const auto& c : cases)
    {
        const auto& f = window.frames[(size_t)c.frame];
        EXPECT_TRUE(near(f.getPixelAt(8, 8), c.topLeft, 2)) << c.frame;
        EXPECT_TRUE(near(f.getPixelAt(56, 8), c.topRight, 2)) << c.frame;
        EXPECT_TRUE(near(f.getPixelAt(8, 56), c.bottomLeft, 2)) << c.frame;
        EXPECT_TRUE(near(f.getPixelAt(56, 56), c.bottomRight, 2)) << c.frame;
    }
}
