#pragma once

#include <opencv2/core.hpp>

#include <string>
#include <vector>

namespace QLN::staple::testing
{

/** A textured object on a low-contrast textured background, moving along
    centre = (x0 + vx t, y0 + amplitude sin(t / period)) and growing by the factor growth each frame. */
struct SequenceShape
{
    std::string name;
    int frames = 150;
    int frameSize = 400; // square frames at scale 1
    float x0 = 70, y0 = 200, vx = 2, amplitude = 20, period = 15;
    float growth = 1.0f;
    float objectWidth = 40, objectHeight = 30;
};

/** The sequences the tests and the benchmark share: "path" (150 frames inside the frame), "growing"
    (0.5 % a frame), "leaving" (the object's centre leaves the frame on the right). */
std::vector<SequenceShape> standardSequences();
SequenceShape findSequence(const std::string& name);

class SyntheticSequence
{
  public:
    /** scale: frames are rendered scale times as large (the truth stays in scale-1 pixels). */
    explicit SyntheticSequence(SequenceShape shape, int scale = 1);

    int getFrameCount() const { return shape.frames; }
    int getFrameSize() const { return shape.frameSize * scale; }
    const SequenceShape& getShape() const { return shape; }

    /** The object's box in frame t, in scale-1 pixels. */
    cv::Rect2f truth(int t) const;

    /** Frame t as 8-bit B, G, R, A, top row first or (bottomRowFirst) bottom row first. */
    void render(int t, cv::Mat& bgra, bool bottomRowFirst = false) const;

  private:
    SequenceShape shape;
    int scale;
    cv::Mat background; // B, G, R at the rendered size
};

double intersectionOverUnion(const cv::Rect2f& a, const cv::Rect2f& b);
double centreError(const cv::Rect2f& a, const cv::Rect2f& b);

} // namespace QLN::staple::testing
