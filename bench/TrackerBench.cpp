// The object tracker (the STAPLE puck tracker, as the tracker video reader drives it) beside OpenCV's
// contrib trackers CSRT and KCF on the same synthetic sequences: milliseconds per frame and mean IoU
// against the truth. Aim: at least CSRT's IoU at a third of its time per frame or less.
#include "SyntheticSequence.h"
#include "video/IPuckTracker.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#ifdef OMBRA_HAVE_OPENCV_TRACKING
#include <opencv2/tracking.hpp>
#endif

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using namespace QLN::staple::testing;
using Clock = std::chrono::steady_clock;

// One rendered sequence in both pixel formats the trackers take. Index t names the same frame in
// both vectors, and both come from one render, so the trackers compete on identical images.
struct Frames
{
    SyntheticSequence sequence;
    std::vector<cv::Mat> bgra;
    std::vector<cv::Mat> bgr;
};

const Frames& framesOf(const std::string& name)
{
    // Filled on first use and kept until the program ends, so the benchmarks that share a sequence
    // render it once. Holding pointers keeps a returned reference valid when a later sequence
    // makes the vector grow.
    static std::vector<std::unique_ptr<Frames>> cache;
    for (const auto& f : cache)
        if (f->sequence.getShape().name == name)
            return *f;
    auto f = std::make_unique<Frames>(Frames{SyntheticSequence(findSequence(name)), {}, {}});
    for (int t = 0; t < f->sequence.getFrameCount(); ++t)
    {
        // Declared inside the loop so that each frame gets its own pixels: copying a cv::Mat
        // shares its buffer, and cvtColor reuses a destination of the right size and type, so one
        // pair outside would leave the bgr entries all showing the last frame.
        cv::Mat bgra, bgr;
        f->sequence.render(t, bgra);
        cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
        f->bgra.push_back(bgra);
        f->bgr.push_back(bgr);
    }
    cache.push_back(std::move(f));
    return *cache.back();
}

/** Runs a whole sequence per iteration; reports the time per frame and the mean IoU over the frames
    whose truth centre lies inside the frame (a lost frame counts 0). */
template <typename Track> void runSequence(benchmark::State& state, const std::string& name, Track track)
{
    // Fetched before the loop, which keeps rendering out of the measured time.
    const Frames& frames = framesOf(name);
    const int size = frames.sequence.getShape().frameSize;
    double seconds = 0, iouSum = 0;
    long frameCount = 0, scored = 0;
    for (auto _ : state)
    {
        // Starts as empty rectangles in each iteration; a tracker writes only the frames it found,
        // so a loss stays empty.
        std::vector<cv::Rect2f> boxes(frames.bgr.size());
        // The clock covers the whole track call, including creating and initialising the tracker,
        // but not the scoring below. The benchmark's own time includes both, so compare trackers
        // by ms_per_frame.
        const auto start = Clock::now();
        track(frames, boxes);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        frameCount += static_cast<long>(frames.bgr.size());
        for (std::size_t t = 0; t < boxes.size(); ++t)
        {
            const cv::Rect2f truth = frames.sequence.truth(static_cast<int>(t));
            const float cx = truth.x + truth.width / 2;
            // With a truth box 20 wide, x = -10 puts the centre at 0 and is scored, while x = -12
            // puts it at -2 and is skipped.
            if (cx < 0 || cx > size - 1)
                continue;
            iouSum += intersectionOverUnion(boxes[t], truth);
            ++scored;
        }
    }
    // Skipped frames count here too, since the tracker spent time on them: 3 iterations of 100
    // frames in 0.6 s give 2 ms.
    state.counters["ms_per_frame"] = 1000.0 * seconds / static_cast<double>(frameCount);
    state.counters["mean_iou"] = scored > 0 ? iouSum / static_cast<double>(scored) : 0.0;
}

void TrackerStaple(benchmark::State& state, std::string name)
{
    runSequence(state, name,
                [](const Frames& frames, std::vector<cv::Rect2f>& boxes)
                {
                    auto tracker = createPuckTracker(kPuckTrackerStaple, 1.0f, false);
                    const cv::Rect2f first = frames.sequence.truth(0);
                    const int size = frames.sequence.getFrameSize();
                    // Takes the box and frame size but no pixels, so the loop below starts at
                    // frame 0.
                    tracker->initialise({first.x, first.y, first.width, first.height}, size, size);
                    for (std::size_t t = 0; t < frames.bgra.size(); ++t)
                    {
                        // The cached frames serve later iterations and benchmarks, so the tracker
                        // works on a copy; the copying falls within the timed part.
                        cv::Mat frame = frames.bgra[t].clone();
                        const QLN::PuckTrackerResult r = tracker->update({size, size, frame.data});
                        if (r.status == QLN::IPuckTracker::kStatusTracked)
                            boxes[t] = cv::Rect2f(r.x, r.y, r.width, r.height);
                    }
                });
}

#ifdef OMBRA_HAVE_OPENCV_TRACKING
// Calls create once per iteration, so no iteration inherits what an earlier one learnt.
template <typename Create>
void runOpenCvTracker(benchmark::State& state, const std::string& name, Create create)
{
    runSequence(state, name,
                [&](const Frames& frames, std::vector<cv::Rect2f>& boxes)
                {
                    cv::Ptr<cv::Tracker> tracker = create();
                    const cv::Rect2f first = frames.sequence.truth(0);
                    // OpenCV takes whole pixels, so each value is rounded by itself: 10.6 becomes
                    // 11.
                    tracker->init(frames.bgr[0], cv::Rect(cvRound(first.x), cvRound(first.y),
                                                          cvRound(first.width), cvRound(first.height)));
                    // Frame 0 is used up by init, so it takes the truth as its box and updates
                    // begin at frame 1.
                    boxes[0] = first;
                    for (std::size_t t = 1; t < frames.bgr.size(); ++t)
                    {
                        cv::Rect box;
                        if (tracker->update(frames.bgr[t], box))
                            boxes[t] = cv::Rect2f(box);
                    }
                });
}
#endif

// Without the contrib module it stays registered and reports itself as skipped.
void TrackerCsrt(benchmark::State& state, std::string name)
{
#ifdef OMBRA_HAVE_OPENCV_TRACKING
    runOpenCvTracker(state, name, [] { return cv::TrackerCSRT::create(); });
#else
    (void)name;
    state.SkipWithError("OpenCV's contrib tracking module is missing (install libopencv-contrib-dev)");
#endif
}

void TrackerKcf(benchmark::State& state, std::string name)
{
#ifdef OMBRA_HAVE_OPENCV_TRACKING
    runOpenCvTracker(state, name, [] { return cv::TrackerKCF::create(); });
#else
    (void)name;
    state.SkipWithError("OpenCV's contrib tracking module is missing (install libopencv-contrib-dev)");
#endif
}

} // namespace

// The string picks the sequence. An iteration is a whole sequence, so a fixed three replace the
// library's own choice of count.
BENCHMARK_CAPTURE(TrackerStaple, path, std::string("path"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TrackerStaple, growing, std::string("growing"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(TrackerCsrt, path, std::string("path"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TrackerCsrt, growing, std::string("growing"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TrackerKcf, path, std::string("path"))->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(TrackerKcf, growing, std::string("growing"))->Unit(benchmark::kMillisecond)->Iterations(3);
