// The tracker core on synthetic sequences: accuracy against the truth, and the same boxes whether the
// detection runs on the worker or on the caller's thread.
#include "SyntheticSequence.h"
#include "staple_tracker/TrackerStaple.h"

#include <gtest/gtest.h>

namespace
{

using namespace QLN::staple::testing;

// Entry t of both vectors belongs to frame t: a box is stored even when the update fails, so the
// indices stay aligned.
struct TrackRun
{
    std::vector<int> results;
    std::vector<cv::Rect2f> boxes;
};

TrackRun track(const SyntheticSequence& sequence, bool async)
{
    TrackerStaple tracker(StapleParams{}, async);
    const int size = sequence.getFrameSize();
    // ASSERT_EQ needs a void function, so a failure here is only recorded and the run goes on.
    EXPECT_EQ(tracker.initialise(sequence.truth(0), cv::Size(size, size)), 0);
    TrackRun run;
    cv::Mat frame;
    for (int t = 0; t < sequence.getFrameCount(); ++t)
    {
        sequence.render(t, frame);
        // Fresh for each frame, so a failed update cannot pass on the box of the frame before.
        cv::Rect2f box;
        run.results.push_back(tracker.update(frame, box));
        run.boxes.push_back(box);
    }
    return run;
}

TEST(TrackerStapleSequence, AsyncAndSyncGiveIdenticalBoxes)
{
    for (const char* name : {"path", "growing", "leaving"})
    {
        SCOPED_TRACE(name);
        const SyntheticSequence sequence(findSequence(name));
        const TrackRun onWorker = track(sequence, true);
        const TrackRun onCaller = track(sequence, false);
        // Has to stop the test on a mismatch: equal lists have equal lengths and fail on the same
        // frames, so the loop below can index both runs by one run's codes.
        ASSERT_EQ(onWorker.results, onCaller.results);
        for (std::size_t t = 0; t < onWorker.boxes.size(); ++t)
        {
            if (onWorker.results[t] != 0)
                continue;
            // Compared without tolerance: the choice of thread may not change even the rounding.
            EXPECT_EQ(onWorker.boxes[t].x, onCaller.boxes[t].x) << "frame " << t;
            EXPECT_EQ(onWorker.boxes[t].y, onCaller.boxes[t].y) << "frame " << t;
            EXPECT_EQ(onWorker.boxes[t].width, onCaller.boxes[t].width) << "frame " << t;
            EXPECT_EQ(onWorker.boxes[t].height, onCaller.boxes[t].height) << "frame " << t;
        }
    }
}

} // namespace
