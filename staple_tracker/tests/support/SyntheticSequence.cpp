/*
 * Draws repeatable test frames with a known answer: a fixed textured background and one patterned
 * object whose box follows from the frame number alone. The constructor builds the background
 * once; render copies it and paints the object into the box that truth gives, so picture and
 * expected box agree. Neither changes the sequence, so frames can be requested in any order. Two
 * measures compare a pair of boxes by overlap and by centre distance.
 */
#include "SyntheticSequence.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <stdexcept>

namespace QLN::staple::testing
{

std::vector<SequenceShape> standardSequences()
{
    std::vector<SequenceShape> list;
    SequenceShape path;
    path.name = "path";
    list.push_back(path);

    SequenceShape growing;
    growing.name = "growing";
    growing.frames = 80;
    growing.x0 = 120;
    growing.vx = 1.5f;
    growing.growth = 1.005f;
    list.push_back(growing);

    SequenceShape leaving;
    leaving.name = "leaving";
    leaving.frames = 40;
    // The centre is at x = 398.9 in frame 33 and 404.9 in frame 34, past the 400-pixel edge; from
    // frame 37 the whole box is outside and only background is drawn.
    leaving.x0 = 200.9f;
    leaving.vx = 6;
    leaving.amplitude = 10;
    list.push_back(leaving);
    return list;
}

// Returns a copy, as the list lives only for the search; an unknown name throws instead of
// yielding a default shape.
SequenceShape findSequence(const std::string& name)
{
    for (const SequenceShape& s : standardSequences())
        if (s.name == name)
            return s;
    throw std::invalid_argument("no sequence " + name);
}

SyntheticSequence::SyntheticSequence(SequenceShape s, int renderScale)
    : shape(std::move(s)), scale(renderScale)
{
    // Blurred noise around a mid grey plus a gentle gradient, at scale 1 (fixed seed), then enlarged.
    const int n = shape.frameSize;
    cv::Mat noise(n, n, CV_32FC3);
    cv::RNG rng(0x5eed);
    rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar::all(-1), cv::Scalar::all(1));
    cv::GaussianBlur(noise, noise, cv::Size(0, 0), 2.0);
    cv::Mat base(n, n, CV_32FC3);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const cv::Vec3f v = noise.at<cv::Vec3f>(y, x);
            // The ramp stays below 35 and the blurred noise within -1 to 1, so channels lie
            // between 60 and 185 and never saturate.
            const float ramp = 25.0f * x / n + 10.0f * y / n;
            base.at<cv::Vec3f>(y, x) =
                cv::Vec3f(105 + ramp + 40 * v[0], 110 + ramp + 40 * v[1], 100 + ramp + 40 * v[2]);
        }
    cv::Mat base8;
    base.convertTo(base8, CV_8UC3);
    if (scale == 1)
        background = base8;
    else
        cv::resize(base8, background, cv::Size(n * scale, n * scale), 0, 0, cv::INTER_LINEAR);
}

// Growth is about the centre: "path" starts at centre (70, 200), giving the box (50, 185, 40, 30).
cv::Rect2f SyntheticSequence::truth(int t) const
{
    const float grow = std::pow(shape.growth, static_cast<float>(t));
    const float w = shape.objectWidth * grow;
    const float h = shape.objectHeight * grow;
    const float cx = shape.x0 + shape.vx * t;
    const float cy = shape.y0 + shape.amplitude * std::sin(t / shape.period);
    return cv::Rect2f(cx - w / 2, cy - h / 2, w, h);
}

void SyntheticSequence::render(int t, cv::Mat& bgra, bool bottomRowFirst) const
{
    cv::Mat frame = background.clone();
    const cv::Rect2f box = truth(t);
    const float s = static_cast<float>(scale);
    const float left = box.x * s, top = box.y * s, right = (box.x + box.width) * s,
                bottom = (box.y + box.height) * s;
    const float grow = box.width / shape.objectWidth;
    const float checker = 6.0f * grow * s; // checker squares, growing with the object
    const float rim = 4.0f * grow * s;     // a solid rim around the checker
    const cv::Vec3b orange(40, 140, 235), light(120, 215, 250), dark(90, 40, 30);
    for (int y = std::max(0, static_cast<int>(std::floor(top)));
         y < std::min(frame.rows, static_cast<int>(std::ceil(bottom))); ++y)
        for (int x = std::max(0, static_cast<int>(std::floor(left)));
             x < std::min(frame.cols, static_cast<int>(std::ceil(right))); ++x)
        {
            const float px = x + 0.5f, py = y + 0.5f;
            // A pixel is painted only if its centre lies in the half-open box: edges 50.4 and 90.4
            // fill columns 50 to 89, exactly 40.
            if (px < left || px >= right || py < top || py >= bottom)
                continue;
            const float u = px - left, v = py - top;
            cv::Vec3b colour = orange;
            if (u >= rim && v >= rim && u < right - left - rim && v < bottom - top - rim)
            {
                // Inside the rim both offsets are non-negative, so the casts round down; at scale
                // 1 without growth, u = 11, v = 5 gives 1 + 0, a dark square.
                const int parity =
                    (static_cast<int>((u - rim) / checker) + static_cast<int>((v - rim) / checker)) % 2;
                colour = parity == 0 ? light : dark;
            }
            frame.at<cv::Vec3b>(y, x) = colour;
        }
    cv::cvtColor(frame, bgra, cv::COLOR_BGR2BGRA);
    // Flips only the picture; truth still counts y from the top.
    if (bottomRowFirst)
        cv::flip(bgra, bgra, 0);
}

// Disjoint boxes give 0, and so do two empty ones, avoiding 0 / 0. Two 40 x 30 boxes 10 apart in x
// give 900 / 1500 = 0.6.
double intersectionOverUnion(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const double inter = (a & b).area();
    const double uni = a.area() + b.area() - inter;
    return uni > 0 ? inter / uni : 0.0;
}

double centreError(const cv::Rect2f& a, const cv::Rect2f& b)
{
    const double dx = (a.x + a.width / 2.0) - (b.x + b.width / 2.0);
    const double dy = (a.y + a.height / 2.0) - (b.y + b.height / 2.0);
    return std::sqrt(dx * dx + dy * dy);
}

} // namespace QLN::staple::testing
