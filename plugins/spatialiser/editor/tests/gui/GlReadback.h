#pragma once

// Reading the current OpenGL frame back, on the GL thread with the context current.

#include <vector>

#include <juce_opengl/juce_opengl.h>

// The w x h pixels of the current read buffer as an image, top row first.
inline juce::Image readGlFrame(int w, int h)
{
    using namespace juce::gl;
    std::vector<juce::uint8> rgba((size_t)(w * h * 4));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    juce::Image image(juce::Image::RGB, w, h, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto* p = &rgba[(size_t)(((h - 1 - y) * w + x) * 4)];
            image.setPixelAt(x, y, juce::Colour(p[0], p[1], p[2]));
        }
    return image;
}
