/*
 * Follows one target box through a sequence of BGRA frames. Position comes from a correlation
 * filter on gradient features merged with a colour likelihood, and size from a second filter that
 * runs across scales. A box has to be set up first; then each frame may start a detection, inline
 * or on the worker, while the caller trains the models at an earlier detected position. Three
 * rings carry the data: trained models to the detector, detection records back to a later
 * training, and boxes to the caller. A time-out or an exception stops the tracker, because the
 * worker may still be using the shared state.
 */
#include "staple_tracker/TrackerStaple.h"

#include "staple_tracker/StapleUtils.h"
#include "utils/PeriodicWorker.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace utils = QLN::staple::utils;

namespace
{

constexpr double kPi = 3.14159265358979323846;
// Used both to size the scale sample and to fill it, so the rows counted in initialise() match the
// rows written in getScaleSample().
constexpr int kScaleFeatureChannels = 31;
constexpr auto kDetectionTimeout = std::chrono::milliseconds(1000);

/** floor((v - 1) / 2) * 2 + 1: the largest odd number not above v. */
int floorOdd(int v)
{
    // Dividing by 2.0 makes this a true floor: 6 gives 5, and 0 gives -1, which initialise()
    // rejects as an empty crop. Integer division would turn 0 into 1 and hide the empty size.
    return static_cast<int>(std::floor((v - 1) / 2.0)) * 2 + 1;
}

// The weights are symmetric, 0 at both ends and 1 in the middle: a count of 5 gives 0, 0.5, 1,
// 0.5, 0.
float hann(int n, int count)
{
    // A single sample keeps its full weight; the formula would divide by zero.
    if (count <= 1)
        return 1.0f;
    return static_cast<float>((1.0 - std::cos(2.0 * kPi * n / (count - 1))) / 2.0);
}

// Range checks alone do not catch a NaN: every ordered comparison with it is false, so a test such
// as width < 1 would let it pass.
bool isFinite(const cv::Rect2f& r)
{
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

/** The real part of the scaled inverse DFT of a complex matrix. */
cv::Mat inverseRealPart(const cv::Mat& spectrum)
{
    cv::Mat complex;
    // The input must be a full complex spectrum, as DFT_COMPLEX_OUTPUT produces, and not OpenCV's
    // packed format for real signals.
    cv::dft(spectrum, complex, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_COMPLEX_OUTPUT);
    cv::Mat real;
    cv::extractChannel(complex, real, 0);
    return real;
}

} // namespace

TrackerStaple::TrackerStaple(const StapleParams& p, bool async) : params(p), asyncDetection(async)
{
    // The bin count must divide 256 so that value / (256 / bins) stays below bins. With 32 bins
    // the width is 8 and 255 falls in bin 31; with 10 bins the width would be 25 and 255 would
    // fall in bin 10, one past the end. The histogram needs bins cubed cells, one for each colour
    // triple.
    const int bins = params.binsPerChannel;
    if (bins < 1 || 256 % bins != 0 || params.histogramSize < bins * bins * bins || params.hogCellSize < 1 ||
        params.numScales < 1 || params.fixedArea < 1)
        throw std::invalid_argument("TrackerStaple: unusable parameters");

    const std::size_t cells = static_cast<std::size_t>(params.histogramSize);
    bgHist.assign(cells, 0.0f);
    fgHist.assign(cells, 0.0f);
    newBgCounts.assign(cells, 0.0f);
    newFgCounts.assign(cells, 0.0f);
    // The slots get their full size here because train() asserts the channel counts and copies the
    // histograms with std::copy, which does not grow its destination.
    for (TrainingResult& slot : trainingResults_.slots)
    {
        slot.hogNum.resize(kHogFeaturesSize);
        slot.hogDen.resize(kHogFeaturesSize);
        slot.bgHist.assign(cells, 0.0f);
        slot.fgHist.assign(cells, 0.0f);
    }
    tempHogNum_.resize(kHogFeaturesSize);
    tempHogDen_.resize(kHogFeaturesSize);

    // Created last, once the tables a tick can reach have their sizes. A tick without a pending
    // request returns at once.
    worker = std::make_unique<PeriodicWorker>(
        "Tracker: Worker", [this] { workerTick(); }, 1000, false);
}

TrackerStaple::~TrackerStaple()
{
    // The detection may still read the state below (after a failed training or a time-out).
    worker->stop();
}

// The background adds the mean side to each dimension and the foreground takes a share of it away.
// With a 100 x 50 target the mean is 75, so the background is 175 x 125 and, at an inner padding
// of 0.2, the foreground is 85 x 35. The parity steps then make them 174 x 124 and 86 x 36.
void TrackerStaple::computeAreas(cv::Size target, cv::Size& bg, cv::Size& fg, float& resizeFactor) const
{
    const float avg = (target.width + target.height) / 2.0f;
    bg.width = static_cast<int>(std::round(target.width + avg));
    bg.height = static_cast<int>(std::round(target.height + avg));
    fg.width = static_cast<int>(std::round(target.width - avg * params.innerPadding));
    fg.height = static_cast<int>(std::round(target.height - avg * params.innerPadding));
    bg.width = std::min(bg.width, frameWidth - 1);
    bg.height = std::min(bg.height, frameHeight - 1);
    // Even differences let updateHistograms() centre each rectangle with equal margins. This has
    // to follow the clamp to the frame, which can change the parity, and the foreground is
    // adjusted after the background it is compared with.
    bg.width -= (bg.width - target.width) % 2;
    bg.height -= (bg.height - target.height) % 2;
    fg.width += (bg.width - fg.width) % 2;
    fg.height += (bg.height - fg.height) % 2;
    resizeFactor = std::sqrt(static_cast<float>(params.fixedArea) / static_cast<float>(bg.width * bg.height));
}

// Returns kDone, or kUnusable with the earlier target still in place. Must succeed before update()
// accepts a frame.
int TrackerStaple::initialise(const cv::Rect2f& initialBox, const cv::Size& frameSize)
{
    // A broken tracker is refused because a detection that timed out may still be reading the
    // members that would be replaced here.
    if (broken || !isFinite(initialBox) || initialBox.width < 1 || initialBox.height < 1 ||
        initialBox.width >= frameSize.width || initialBox.height >= frameSize.height)
        return kUnusable;

    // Everything is derived into locals first: a box whose areas come out empty changes nothing.
    const int savedWidth = frameWidth, savedHeight = frameHeight;
    // computeAreas() takes the frame size from the members, so they hold the new size just for
    // this call and are then put back in case the box is rejected.
    frameWidth = frameSize.width;
    frameHeight = frameSize.height;
    StapleGeometry g;
    g.targetSize = cv::Size(static_cast<int>(std::round(initialBox.width)),
                            static_cast<int>(std::round(initialBox.height)));
    computeAreas(g.targetSize, g.bgArea, g.fgArea, g.areaResizeFactor);
    frameWidth = savedWidth;
    frameHeight = savedHeight;

    const int cell = params.hogCellSize;
    // Scaling both sides by the same factor brings the background to about fixedArea pixels
    // whatever the target's size, so the filter sizes stay fixed while the target grows or
    // shrinks.
    g.normBgArea = cv::Size(static_cast<int>(std::round(g.bgArea.width * g.areaResizeFactor)),
                            static_cast<int>(std::round(g.bgArea.height * g.areaResizeFactor)));
    g.cfResponseSize = cv::Size(g.normBgArea.width / cell, g.normBgArea.height / cell);
    // Inverts the background formula. From W = 1.5w + 0.5h and H = 1.5h + 0.5w it follows that
    // 0.75W - 0.25H = w: for 175 x 125 that is 131.25 - 31.25 = 100, the target's width.
    g.normTargetSize =
        cv::Size(static_cast<int>(std::round(0.75 * g.normBgArea.width - 0.25 * g.normBgArea.height)),
                 static_cast<int>(std::round(0.75 * g.normBgArea.height - 0.25 * g.normBgArea.width)));
    // The radius is the largest shift that both margins allow. A 175 x 125 background around a 100
    // x 50 target gives 37, hence 75 x 75 possible shifts and a 174 x 124 search area, just enough
    // for a target window at each shift. With cells of 4 pixels, 75 / 4 = 18 becomes an odd crop
    // of 17, which has a middle cell for zero shift.
    const int radius = std::min((g.normBgArea.width - g.normTargetSize.width) / 2,
                                (g.normBgArea.height - g.normTargetSize.height) / 2);
    g.normDeltaArea = cv::Size(2 * radius + 1, 2 * radius + 1);
    g.normPwpSearchArea = cv::Size(g.normTargetSize.width + 2 * radius, g.normTargetSize.height + 2 * radius);
    g.responseCropSize =
        cv::Size(floorOdd(g.normDeltaArea.width / cell), floorOdd(g.normDeltaArea.height / cell));

    g.modelFactor = 1.0f;
    const float normTargetArea = static_cast<float>(g.normTargetSize.width) * g.normTargetSize.height;
    // The square root brings the area down to the limit, not each side: 100 x 50 with a limit of
    // 1250 gives a factor of sqrt(0.25) = 0.5 and a 50 x 25 model.
    if (params.scaleModelFactor * g.modelFactor * normTargetArea > params.scaleModelMaxArea)
        g.modelFactor = std::sqrt(params.scaleModelMaxArea / normTargetArea);
    g.scaleModelSize = cv::Size(static_cast<int>(std::floor(g.normTargetSize.width * g.modelFactor)),
                                static_cast<int>(std::floor(g.normTargetSize.height * g.modelFactor)));
    g.scaleSampleRows =
        (g.scaleModelSize.width / cell) * (g.scaleModelSize.height / cell) * kScaleFeatureChannels;

    // Both limits are whole powers of the scale step, rounded inwards. With a step of 2, a lower
    // bound of 0.3 becomes 0.5 and an upper bound of 3 becomes 2. The lower bound keeps the
    // background at 5 pixels or more on each side; the upper one keeps the target within the
    // frame.
    const double logStep = std::log(static_cast<double>(params.scaleStep));
    const double smallest = std::max(5.0 / g.bgArea.height, 5.0 / g.bgArea.width);
    const double largest = std::min(static_cast<double>(frameSize.height) / g.targetSize.height,
                                    static_cast<double>(frameSize.width) / g.targetSize.width);
    g.minScaleFactor =
        static_cast<float>(std::pow(params.scaleStep, std::ceil(std::log(smallest) / logStep)));
    g.maxScaleFactor =
        static_cast<float>(std::pow(params.scaleStep, std::floor(std::log(largest) / logStep)));

    // A box so thin (or so small) that an area comes out empty cannot be tracked: rejected here rather
    // than dividing by zero or failing an OpenCV check later.
    if (g.fgArea.width < 1 || g.fgArea.height < 1 || g.bgArea.width < 1 || g.bgArea.height < 1 ||
        g.cfResponseSize.width < 1 || g.cfResponseSize.height < 1 || g.normTargetSize.width < 1 ||
        g.normTargetSize.height < 1 || radius < 0 || g.responseCropSize.width < 1 ||
        g.responseCropSize.height < 1 || g.scaleSampleRows < 1 || !(g.areaResizeFactor > 0) ||
        !std::isfinite(g.minScaleFactor) || !std::isfinite(g.maxScaleFactor))
        return kUnusable;

    // The new state is committed from here on, and no later step rejects the box.
    geometry = g;
    frameWidth = frameSize.width;
    frameHeight = frameSize.height;
    box = initialBox;
    position = cv::Point2f(initialBox.x + initialBox.width / 2, initialBox.y + initialBox.height / 2);
    trainingPosition = position;
    firstFrame = true;
    lost = false;
    frameCount = 0;
    // baseTargetSize stays as set here. Later sizes are this base times the accumulated
    // scaleFactor, so the rounding of one frame does not feed into the next.
    targetSize = trainingTargetSize = baseTargetSize = g.targetSize;
    bgArea = trainingBgArea = g.bgArea;
    fgArea = trainingFgArea = g.fgArea;
    areaResizeFactor.store(g.areaResizeFactor);
    scaleFactor = trainingScaleFactor = 1.0f;
    minScaleFactor = g.minScaleFactor;
    maxScaleFactor = g.maxScaleFactor;
    // Emptied so that no model, record or box of an earlier target is taken for this one.
    // lastModel points at a ring slot and is dropped for the same reason.
    trainingResults_.clear();
    detections.clear();
    boxes.clear();
    lastModel = nullptr;

    // Hann window over the response.
    const cv::Size cf = g.cfResponseSize;
    // Fades the features towards the patch border, since the DFT treats the patch as periodic and
    // would otherwise see strong edges where opposite sides meet.
    hannWindow.create(cf, CV_32F);
    for (int i = 0; i < cf.height; ++i)
        for (int j = 0; j < cf.width; ++j)
            hannWindow.at<float>(i, j) = hann(i, cf.height) * hann(j, cf.width);

    // Desired translation response: a Gaussian whose peak (for an odd size) is the last row and column.
    const float sigma = std::sqrt(normTargetArea) * params.outputSigmaFactor / cell;
    cv::Mat y = cv::Mat::zeros(cf, CV_32F);
    // An even size uses one row or column less, so the Gaussian has a middle element; the unused
    // row or column stays zero.
    const int rows = cf.height % 2 == 0 ? cf.height - 1 : cf.height;
    const int cols = cf.width % 2 == 0 ? cf.width - 1 : cf.width;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
        {
            const int di = i - (cf.height - 1) / 2;
            const int dj = j - (cf.width - 1) / 2;
            // Wraps the centred Gaussian round the edges. With 5 rows, i = 2 has di = 0 and lands
            // in row 4, i = 3 lands in row 0, and i = 0 lands in row 2.
            const int r = ((cf.height + 1) / 2 + i - 1) % cf.height;
            const int c = ((cf.width + 1) / 2 + j - 1) % cf.width;
            y.at<float>(r, c) = std::exp(-0.5f * static_cast<float>(di * di + dj * dj) / (sigma * sigma));
        }
    cv::dft(y, yf, cv::DFT_COMPLEX_OUTPUT);

    // Scale model.
    const int n = params.numScales;
    // With 33 scales the centre is 17, so index 16 has distance 0 and factor 1. Lower indices
    // enlarge and higher ones shrink, from step^16 to step^-16. The Gaussian is not wrapped here,
    // so detect() can use the peak's index directly in scaleFactors.
    const float centre = std::ceil(n / 2.0f);
    const float scaleSigma = std::sqrt(static_cast<float>(n)) * params.scaleSigmaFactor;
    cv::Mat ys(1, n, CV_32F);
    scaleWindow.create(n, 1, CV_32F);
    scaleFactors.resize(static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k)
    {
        const float d = k + 1 - centre;
        ys.at<float>(0, k) = std::exp(-0.5f * d * d / (scaleSigma * scaleSigma));
        scaleWindow.at<float>(k, 0) = hann(k, n);
        scaleFactors[static_cast<std::size_t>(k)] = std::pow(params.scaleStep, centre - (k + 1));
    }
    cv::dft(ys, ysf, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
    return kDone;
}

// Checks that windows of the smallest height, at the largest and the smallest allowed width, share
// at least one pixel with the frame. A width or height that rounds down to 0 has no area and also
// gives false.
bool TrackerStaple::scaleWindowFits(cv::Point2f centre) const
{
    const int maxW = static_cast<int>(std::floor(baseTargetSize.width * maxScaleFactor));
    const int minW = static_cast<int>(std::floor(baseTargetSize.width * minScaleFactor));
    const int minH = static_cast<int>(std::floor(baseTargetSize.height * minScaleFactor));
    const cv::Rect frameRect(0, 0, frameWidth, frameHeight);
    auto overlaps = [&](int w, int h)
    {
        const int x0 = static_cast<int>(std::floor(centre.x)) - w / 2;
        const int y0 = static_cast<int>(std::floor(centre.y)) - h / 2;
        return (cv::Rect(x0, y0, w, h) & frameRect).area() > 0;
    };
    return overlaps(maxW, minH) && overlaps(minW, minH);
}

// Turns every exception into kFailed and marks the tracker broken, after which initialise()
// refuses it as well.
int TrackerStaple::update(const cv::Mat& frame, cv::Rect2f& out)
{
    try
    {
        return updateFrame(frame, out);
    }
    catch (...)
    {
        // An OpenCV error (or any other) on the caller's side; a detection may still be in flight, so
        // nothing is touched again.
        broken = true;
        return kFailed;
    }
}

// Starts the detection, trains while it runs, then collects its box. A frame of the wrong type or
// size returns kUnusable and changes nothing; out is written only together with kDone.
int TrackerStaple::updateFrame(const cv::Mat& frame, cv::Rect2f& out)
{
    if (frameWidth <= 0 || frame.empty() || frame.data == nullptr || frame.type() != CV_8UC4 ||
        frame.cols != frameWidth || frame.rows != frameHeight)
        return kUnusable;
    // Has to come before position is read, which a timed-out detection may still be writing.
    if (broken)
        return kFailed;

    if (!std::isfinite(position.x) || !std::isfinite(position.y) || position.x < 0 ||
        position.x >= frameWidth || position.y < 0 || position.y >= frameHeight)
    {
        // Once lost, later frames fail too until initialise() sets a new target.
        lost = true;
        return kFailed;
    }
    if (lost)
        return kFailed;
    if (!isFinite(box) ||
        (box & cv::Rect2f(0, 0, static_cast<float>(frameWidth), static_cast<float>(frameHeight))).area() <= 0)
    {
        lost = true;
        return kFailed;
    }

    // detect() reads this shared image, so it must be filled before the worker is woken. An
    // earlier detection is no longer running here: its box was awaited, or the tracker is broken.
    cv::cvtColor(frame, image, cv::COLOR_BGRA2BGR);
    ++frameCount;

    bool detecting = false;
    if (!firstFrame)
    {
        // The first frame is only trained, as there is no model to detect with yet. Returning here
        // happens before a request is made, so no detection is left running.
        if (!scaleWindowFits(position))
            return kFailed;
        // Stored before the request, because detect() stamps its record with this number.
        detectionFrame.store(frameCount);
        detecting = true;
        if (asyncDetection)
        {
            // The flag must be up before the wake; workerTick() returns without detecting when it
            // finds it down.
            detectionPending.store(true);
            worker->wake();
        }
        else
        {
            detect();
        }
    }

    // Train at the position detected in the previous frame (never at this frame's, which the worker
    // may or may not have published yet).
    if (DetectionRecord* record = detections.readSlot(); record != nullptr && record->frame < frameCount)
    {
        // Training works on its own copies because detect() may be changing position, bgArea and
        // the others at this moment. On the second frame the only possible record is that frame's
        // own, so the frame test skips it and training repeats at the initial position.
        trainingPosition = cv::Point2f(record->x, record->y);
        trainingBgArea = cv::Size(record->bgW, record->bgH);
        trainingFgArea = cv::Size(record->fgW, record->fgH);
        trainingTargetSize = cv::Size(static_cast<int>(record->targetW), static_cast<int>(record->targetH));
        trainingScaleFactor = record->scaleFactor;
        detections.release();
    }

    // The result is only acted on after the box has been collected, so a failed training does not
    // leave a detection running.
    const bool trained = train();

    if (detecting)
    {
        if (asyncDetection && !waitForBox())
        {
            // The worker may still be inside detect(), so no later call may touch the shared
            // state.
            broken = true;
            return kFailed;
        }
        // The box is taken out of the ring even if training failed; otherwise it would still be
        // there on the next frame and be taken for that frame's result.
        if (BoxRecord* b = boxes.readSlot(); b != nullptr)
        {
            if (trained)
                box = cv::Rect2f(b->x, b->y, b->width, b->height);
            boxes.release();
        }
    }
    if (!trained)
        return kFailed;

    if (!isFinite(box))
        return kFailed;
    // A box may stick out of the frame, but its centre must lie inside; otherwise the target
    // counts as lost.
    const float cx = box.x + box.width / 2;
    const float cy = box.y + box.height / 2;
    if (cx >= 0 && cx <= frameWidth - 1 && cy >= 0 && cy <= frameHeight - 1)
    {
        // Cleared only after a successful frame, so a failed first training is followed by another
        // that replaces the models instead of blending into them.
        firstFrame = false;
        out = box;
        return kDone;
    }
    lost = true;
    return kFailed;
}

// Returns false on a time-out or a failed detection. The predicate is tested before sleeping, so a
// box published before the wait began is found at once.
bool TrackerStaple::waitForBox()
{
    std::unique_lock<std::mutex> lock(boxMutex);
    boxReady.wait_for(lock, kDetectionTimeout,
                      [this] { return boxes.getCount() > 0 || detectionFailed.load(); });
    return boxes.getCount() > 0 && !detectionFailed.load();
}

void TrackerStaple::workerTick()
{
    // The request is taken before the job: a request made while a job finishes is never cleared unseen.
    if (!detectionPending.exchange(false) || !asyncDetection)
        return;
    try
    {
        detect();
    }
    catch (...)
    {
        // An exception must not leave the worker's callback; the flag ends the caller's wait early
        // instead.
        detectionFailed.store(true);
    }
    {
        // Looks empty but closes a gap: without the lock, the notification could fall between the
        // waiter's test of its predicate and its going to sleep, and the waiter would then sit out
        // the whole time-out.
        std::lock_guard<std::mutex> lock(boxMutex);
    }
    boxReady.notify_all();
    if (afterDetection)
    {
        // The box has already been delivered, so a failure in this hook does not affect the frame.
        try
        {
            afterDetection();
        }
        catch (...)
        {
        }
    }
}

// Updates the running models at the training position and publishes a copy for detect(). Returns
// false, publishing nothing, when the scale windows miss the frame.
bool TrackerStaple::train()
{
    const StapleGeometry& g = geometry;
    cv::Mat patch;
    utils::getSubwindow(image, trainingPosition, trainingBgArea, g.normBgArea, patch);
    updateHistograms(patch, firstFrame);

    std::vector<cv::Mat> xtf;
    getFeatures(patch, xtf);
    const double area = static_cast<double>(g.cfResponseSize.width) * g.cfResponseSize.height;
    const float rate = params.learningRateCf;
    for (int c = 0; c < kHogFeaturesSize; ++c)
    {
        cv::Mat num, den;
        // The numerator is X times the conjugate of the desired response, the denominator |X|^2.
        // For X = 1 + 2i and Y = 3 they are 3 + 6i and 5. detect() conjugates the finished filter
        // when it applies it.
        cv::mulSpectrums(xtf[static_cast<std::size_t>(c)], yf, num, 0, true);
        cv::mulSpectrums(xtf[static_cast<std::size_t>(c)], xtf[static_cast<std::size_t>(c)], den, 0, true);
        num /= area;
        den /= area;
        cv::Mat& oldNum = tempHogNum_[static_cast<std::size_t>(c)];
        cv::Mat& oldDen = tempHogDen_[static_cast<std::size_t>(c)];
        if (firstFrame)
        {
            // A Mat assignment shares the buffer, which works because num and den are new objects
            // in each pass.
            oldNum = num;
            oldDen = den;
        }
        else
        {
            // A running average: with a rate of 0.25, an old value of 8 and a new one of 4 give 7.
            cv::addWeighted(oldNum, 1.0 - rate, num, rate, 0.0, oldNum);
            cv::addWeighted(oldDen, 1.0 - rate, den, rate, 0.0, oldDen);
        }
    }

    // The translation filter and the histograms are already updated by now. Failing here only
    // holds them back; they go out with the next training that succeeds.
    if (!scaleWindowFits(trainingPosition))
        return false;

    cv::Mat xsf;
    getScaleSample(trainingPosition, trainingScaleFactor, xsf);
    cv::Mat newNum, product, newDen;
    utils::pixelWiseMult(ysf, xsf, newNum, 0, true);
    cv::mulSpectrums(xsf, xsf, product, 0, true);
    // Sums the energy of all feature rows, leaving one denominator for each scale frequency.
    cv::reduce(product, newDen, 0, cv::REDUCE_SUM);
    if (firstFrame)
    {
        scaleNum = newNum;
        scaleDen = newDen;
    }
    else
    {
        const double r = params.learningRateScale;
        cv::addWeighted(scaleNum, 1.0 - r, newNum, r, 0.0, scaleNum);
        cv::addWeighted(scaleDen, 1.0 - r, newDen, r, 0.0, scaleDen);
    }

    if (TrainingResult* res = trainingResults_.writeSlot(); res != nullptr)
    {
        CV_Assert(res->hogNum.size() == tempHogNum_.size());
        CV_Assert(res->hogDen.size() == tempHogDen_.size());
        for (std::size_t c = 0; c < tempHogNum_.size(); ++c)
        {
            // Deep copies, since the next training changes the running models in place while
            // detect() may be reading the slot.
            tempHogNum_[c].copyTo(res->hogNum[c]);
            tempHogDen_[c].copyTo(res->hogDen[c]);
        }
        scaleNum.copyTo(res->scaleNum);
        scaleDen.copyTo(res->scaleDen);
        std::copy(bgHist.begin(), bgHist.end(), res->bgHist.begin());
        std::copy(fgHist.begin(), fgHist.end(), res->fgHist.begin());
        res->position = trainingPosition;
        trainingResults_.publish();
    }
    return true;
}

// Counts the patch's colours under two masks and blends the shares into the models. Pixels between
// the inner foreground and the target's edge count for neither, as they may belong to either side.
void TrackerStaple::updateHistograms(const cv::Mat& patch, bool newModel)
{
    const cv::Size bg = trainingBgArea;
    const cv::Size target = trainingTargetSize;
    const cv::Size fg = trainingFgArea;
    const cv::Size pad1(std::max((bg.width - target.width) / 2, 1),
                        std::max((bg.height - target.height) / 2, 1));
    const cv::Size pad2(std::max((bg.width - fg.width) / 2, 1), std::max((bg.height - fg.height) / 2, 1));
    const cv::Rect maskRect(0, 0, bg.width, bg.height);

    // Where the target fills the background area, its rectangle is clipped to the mask.
    cv::Mat bgMask(bg, CV_8U, cv::Scalar(1));
    bgMask(cv::Rect(pad1.width, pad1.height, target.width, target.height) & maskRect).setTo(0);
    cv::Mat fgMask(bg, CV_8U, cv::Scalar(0));
    fgMask(cv::Rect(pad2.width, pad2.height, fg.width, fg.height) & maskRect).setTo(1);
    cv::Mat bgMaskNorm, fgMaskNorm;
    // The masks are brought to the size of the patch so that both can be read pixel by pixel with
    // the same row and column.
    utils::resizeForTracker(bgMask, bgMaskNorm, geometry.normBgArea);
    utils::resizeForTracker(fgMask, fgMaskNorm, geometry.normBgArea);

    const int bins = params.binsPerChannel;
    const int width = 256 / bins;
    float bgCount = 0, fgCount = 0;
    for (int r = 0; r < patch.rows; ++r)
    {
        const cv::Vec3b* pixel = patch.ptr<cv::Vec3b>(r);
        const std::uint8_t* bgRow = bgMaskNorm.ptr<std::uint8_t>(r);
        const std::uint8_t* fgRow = fgMaskNorm.ptr<std::uint8_t>(r);
        for (int c = 0; c < patch.cols; ++c)
        {
            // With 32 bins of width 8, the pixel (16, 40, 255) falls in bins 2, 5 and 31, so its
            // index is (2 * 32 + 5) * 32 + 31 = 2239. detect() must use the same formula to look
            // colours up.
            const std::size_t cellIndex = static_cast<std::size_t>(
                ((pixel[c][0] / width) * bins + pixel[c][1] / width) * bins + pixel[c][2] / width);
            if (bgRow[c] != 0)
            {
                newBgCounts[cellIndex] += 1;
                bgCount += 1;
            }
            if (fgRow[c] != 0)
            {
                newFgCounts[cellIndex] += 1;
                fgCount += 1;
            }
        }
    }

    // A table without pixels this frame keeps its model (never a division by zero).
    const float rate = params.learningRatePwp;
    // Counts become shares of the total: 30 of 120 pixels is 0.25, and with a rate of 0.04 a model
    // value of 0.5 moves to 0.01 + 0.48 = 0.49. The counts are cleared even when nothing was
    // counted, ready for the next frame.
    auto blend = [&](std::vector<float>& model, std::vector<float>& counts, float count)
    {
        if (count > 0)
        {
            for (std::size_t i = 0; i < model.size(); ++i)
                model[i] = newModel ? counts[i] / count : rate * counts[i] / count + (1 - rate) * model[i];
        }
        std::fill(counts.begin(), counts.end(), 0.0f);
    };
    blend(bgHist, newBgCounts, bgCount);
    blend(fgHist, newFgCounts, fgCount);
}

// Shared by training and detection, so that both compare spectra built in the same way.
void TrackerStaple::getFeatures(const cv::Mat& patch, std::vector<cv::Mat>& xtf)
{
    cv::Mat patchFloat;
    patch.convertTo(patchFloat, CV_32FC3);
    std::vector<cv::Mat> fhog;
    utils::computeFhog(patchFloat, params.hogCellSize, fhog);

    // Keeps the first 27 planes; the grey image, one pixel per cell and shifted to the range -0.5
    // to 0.5, is added as the last channel.
    std::vector<cv::Mat> features(fhog.begin(), fhog.begin() + 27);
    cv::Mat grey, greySmall, greyFloat;
    cv::cvtColor(patch, grey, cv::COLOR_RGB2GRAY);
    utils::resizeForTracker(grey, greySmall, geometry.cfResponseSize);
    greySmall.convertTo(greyFloat, CV_32F, 1.0 / 255.0, -0.5);
    features.push_back(greyFloat);
    CV_Assert(features.size() == kHogFeaturesSize);

    xtf.resize(features.size());
    for (std::size_t c = 0; c < features.size(); ++c)
    {
        cv::Mat windowed;
        cv::multiply(features[c], hannWindow, windowed);
        cv::dft(windowed, xtf[c], cv::DFT_COMPLEX_OUTPUT);
    }
}

// Builds a matrix with one column per scale and one row per feature cell. Patches of different
// sizes are all resized to the same model size, so a row follows one feature through the scales,
// and the row-wise DFT runs along the scale axis.
void TrackerStaple::getScaleSample(cv::Point2f centre, float scale, cv::Mat& xsf)
{
    const cv::Size model = geometry.scaleModelSize;
    const int cell = params.hogCellSize;
    const int cellsPerChannel = (model.width / cell) * (model.height / cell);
    cv::Mat xs(geometry.scaleSampleRows, params.numScales, CV_32F);
    std::vector<cv::Mat> fhog;
    for (int k = 0; k < params.numScales; ++k)
    {
        const float factor = scale * scaleFactors[static_cast<std::size_t>(k)];
        const cv::Size patchSize(std::max(static_cast<int>(std::floor(baseTargetSize.width * factor)), 1),
                                 std::max(static_cast<int>(std::floor(baseTargetSize.height * factor)), 1));
        cv::Mat patch, patchFloat;
        utils::getSubwindow(image, centre, patchSize, model, patch);
        patch.convertTo(patchFloat, CV_32FC3);
        utils::computeFhog(patchFloat, cell, fhog);
        const float weight = scaleWindow.at<float>(k, 0);
        int row = 0;
        for (int ch = 0; ch < kScaleFeatureChannels; ++ch)
        {
            const cv::Mat& plane = fhog[static_cast<std::size_t>(ch)];
            // The values are read through a single pointer below, so the count must match and the
            // plane must be stored without gaps between rows.
            CV_Assert(static_cast<int>(plane.total()) == cellsPerChannel);
            const float* v = plane.ptr<float>(0);
            for (int i = 0; i < cellsPerChannel; ++i)
                xs.at<float>(row++, k) = v[i] * weight;
        }
    }
    cv::dft(xs, xsf, cv::DFT_ROWS | cv::DFT_COMPLEX_OUTPUT);
}

// Finds the new position, then the new scale, and publishes both. Runs on the worker or inside
// update(), and starts from the position, areas and scale its previous run left behind.
void TrackerStaple::detect()
{
    if (beforeDetection)
        beforeDetection();

    const StapleGeometry& g = geometry;
    TrainingResult* model = trainingResults_.readSlot();
    const bool fromRing = model != nullptr;
    // Without a new training result (the last training failed) the models of the last detection stay.
    CV_Assert(trainingResults_.getCount() > 0 || lastModel != nullptr);
    if (!fromRing)
        model = lastModel;
    const std::vector<cv::Mat>& coeffNum = model->hogNum;
    const std::vector<cv::Mat>& coeffDen = model->hogDen;
    CV_Assert(coeffNum.size() > 0);
    CV_Assert(coeffDen.size() > 0);
    const float resizeFactor = areaResizeFactor.load();

    // Translation: correlation filter response.
    cv::Mat patch;
    utils::getSubwindow(image, position, bgArea, g.normBgArea, patch);
    std::vector<cv::Mat> xtf;
    getFeatures(patch, xtf);
    cv::Mat denSum;
    utils::sumChannels(coeffDen, denSum);
    // Added to the real part only. It keeps the division defined at frequencies where the features
    // have almost no energy.
    denSum += cv::Scalar(params.lambda, 0);
    utils::computeHF(coeffNum, denSum, hf);
    cv::Mat spectrum = cv::Mat::zeros(xtf[0].size(), CV_32FC2);
    for (std::size_t c = 0; c < xtf.size(); ++c)
    {
        cv::Mat product;
        cv::mulSpectrums(xtf[c], hf[c], product, 0, true);
        spectrum += product;
    }
    const cv::Mat response = inverseRealPart(spectrum);

    const cv::Size crop = g.responseCropSize;
    CV_Assert(crop.height % 2 != 0);
    CV_Assert(crop.width % 2 != 0);
    cv::Mat cropped(crop, CV_32F);
    const int halfRows = (crop.height - 1) / 2;
    const int halfCols = (crop.width - 1) / 2;
    for (int i = 0; i < crop.height; ++i)
    {
        // Zero shift sits in the last row, so the crop wraps round the edge. With 9 rows and a
        // crop of 5, the rows read are 6, 7, 8, 0 and 1, which puts row 8 in the middle.
        const int sr = ((response.rows - halfRows - 1 + i) % response.rows + response.rows) % response.rows;
        for (int j = 0; j < crop.width; ++j)
        {
            const int sc =
                ((response.cols - halfCols - 1 + j) % response.cols + response.cols) % response.cols;
            cropped.at<float>(i, j) = response.at<float>(sr, sc);
        }
    }
    cv::Mat responseCf;
    // The response has one value per cell; enlarging it gives one per pixel of shift, so it can be
    // merged with the colour response.
    utils::resizeForTracker(cropped, responseCf, g.normDeltaArea);

    // Colour: mean foreground likelihood over every target-sized window of the search area.
    const cv::Size searchSize(static_cast<int>(std::round(g.normPwpSearchArea.width / resizeFactor)),
                              static_cast<int>(std::round(g.normPwpSearchArea.height / resizeFactor)));
    cv::Mat searchPatch;
    utils::getSubwindow(image, position, searchSize, g.normPwpSearchArea, searchPatch);
    const int bins = params.binsPerChannel;
    const int width = 256 / bins;
    cv::Mat likelihood(searchPatch.size(), CV_32F);
    for (int r = 0; r < searchPatch.rows; ++r)
    {
        const cv::Vec3b* pixel = searchPatch.ptr<cv::Vec3b>(r);
        float* out = likelihood.ptr<float>(r);
        for (int c = 0; c < searchPatch.cols; ++c)
        {
            const std::size_t cellIndex = static_cast<std::size_t>(
                ((pixel[c][0] / width) * bins + pixel[c][1] / width) * bins + pixel[c][2] / width);
            const float fg = model->fgHist[cellIndex];
            const float bgv = model->bgHist[cellIndex];
            // A share of 0.03 in the foreground and 0.01 in the background gives 0.75. A colour
            // found in neither model gives 0 instead of dividing by zero.
            out[c] = fg + bgv > 0 ? fg / (fg + bgv) : 0.0f;
        }
    }
    cv::Mat integral;
    // The integral image has one more row and column than its input, so the last window, at shift
    // 2 * radius, still ends on a valid element.
    cv::integral(likelihood, integral, CV_64F);
    const cv::Size t = g.normTargetSize;
    const cv::Size delta = g.normDeltaArea;
    cv::Mat responsePwp(delta, CV_32F);
    const double windowArea = static_cast<double>(t.width) * t.height;
    for (int r = 0; r < delta.height; ++r)
        for (int c = 0; c < delta.width; ++c)
        {
            // Four corner reads give a window's sum whatever its size.
            const double sum = integral.at<double>(r + t.height, c + t.width) -
                               integral.at<double>(r, c + t.width) - integral.at<double>(r + t.height, c) +
                               integral.at<double>(r, c);
            responsePwp.at<float>(r, c) = static_cast<float>(sum / windowArea);
        }

    cv::Mat merged;
    cv::addWeighted(responseCf, 1.0 - params.mergeFactor, responsePwp, params.mergeFactor, 0.0, merged);
    cv::Point peak;
    cv::minMaxLoc(merged, nullptr, nullptr, nullptr, &peak);
    // The middle of the shift area means no movement. With a width of 75, a peak at column 41 and
    // a resize factor of 0.5, the target moves (41 - 37) / 0.5 = 8 frame pixels to the right.
    position.x += (peak.x - delta.width / 2) / resizeFactor;
    position.y += (peak.y - delta.height / 2) / resizeFactor;

    // Scale, sampled where the models were trained.
    cv::Mat xsf;
    getScaleSample(model->position, scaleFactor, xsf);
    cv::Mat product, sums;
    cv::mulSpectrums(xsf, model->scaleNum, product, 0, false);
    cv::reduce(product, sums, 0, cv::REDUCE_SUM);
    cv::Mat denParts[2];
    cv::split(model->scaleDen, denParts);
    denParts[0] += params.lambda;
    cv::Mat denominator;
    // cv::divide works channel by channel, so the real denominator is repeated to divide both the
    // real and the imaginary part.
    cv::merge(std::vector<cv::Mat>{denParts[0], denParts[0]}, denominator);
    cv::divide(sums, denominator, sums);
    const cv::Mat scaleResponse = inverseRealPart(sums);
    cv::Point scalePeak;
    cv::minMaxLoc(scaleResponse, nullptr, nullptr, nullptr, &scalePeak);
    // The peak gives a change relative to the current scale, so it is multiplied in and then held
    // within the limits found by initialise().
    scaleFactor *= scaleFactors[static_cast<std::size_t>(scalePeak.x)];
    scaleFactor = std::clamp(scaleFactor, minScaleFactor, maxScaleFactor);
    targetSize = cv::Size(std::max(static_cast<int>(std::round(baseTargetSize.width * scaleFactor)), 1),
                          std::max(static_cast<int>(std::round(baseTargetSize.height * scaleFactor)), 1));
    float newResizeFactor = 1;
    computeAreas(targetSize, bgArea, fgArea, newResizeFactor);
    // Rounding can leave a thin target without foreground: at least one pixel stays.
    bgArea.width = std::max(bgArea.width, 1);
    bgArea.height = std::max(bgArea.height, 1);
    fgArea.width = std::clamp(fgArea.width, 1, bgArea.width);
    fgArea.height = std::clamp(fgArea.height, 1, bgArea.height);
    // Computed again because the clamps above may have changed the background that computeAreas()
    // based its factor on.
    newResizeFactor =
        std::sqrt(static_cast<float>(params.fixedArea) / static_cast<float>(bgArea.width * bgArea.height));
    areaResizeFactor.store(newResizeFactor);

    // The slot is released only after the scale step has read it. A model reused from the last
    // detection is not released a second time.
    if (fromRing)
    {
        lastModel = model;
        trainingResults_.release();
    }

    if (DetectionRecord* record = detections.writeSlot(); record != nullptr)
    {
        *record = DetectionRecord{position.x,
                                  position.y,
                                  bgArea.width,
                                  bgArea.height,
                                  fgArea.width,
                                  fgArea.height,
                                  static_cast<float>(targetSize.width),
                                  static_cast<float>(targetSize.height),
                                  scaleFactor,
                                  detectionFrame.load()};
        detections.publish();
    }
    if (BoxRecord* b = boxes.writeSlot(); b != nullptr)
    {
        const float w = static_cast<float>(targetSize.width);
        const float h = static_cast<float>(targetSize.height);
        *b = BoxRecord{position.x - w / 2, position.y - h / 2, w, h};
        // Published last: the caller stops waiting as soon as it sees a box, and by then the
        // detection record and all shared state have been written.
        boxes.publish();
    }
}
