#pragma once

#include <opencv2/core.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class PeriodicWorker;

/** Parameters of the STAPLE tracker, in this order; the defaults are the values the puck tracker uses. */
struct StapleParams
{
    int fixedArea = 22500;             // area (150 x 150) to which the background area is normalised
    int hogCellSize = 4;               // FHOG cell size of the translation filter and the scale sample
    int binsPerChannel = 32;           // colour histogram bins per channel
    float outputSigmaFactor = 0.0625f; // width of the desired translation response
    float lambda = 0.001f;             // regularisation of both filters
    float learningRateCf = 0.01f;      // interpolation rate of the translation filter
    int histogramSize = 32768;         // colour histogram cells (binsPerChannel cubed)
    float learningRatePwp = 0.04f;     // interpolation rate of the colour histograms
    float innerPadding = 0.2f;         // shrinks the foreground area inside the target
    float mergeFactor = 0.3f;          // weight of the colour response in the merged response
    bool scaleAdaptation = true;       // the scale filter always runs
    float scaleCellSize = 4.0f;        // equal to hogCellSize, which the scale sample uses
    float learningRateScale = 0.025f;  // interpolation rate of the scale filter
    float scaleSigmaFactor = 0.25f;    // width of the desired scale response
    int numScales = 5;                 // scales searched
    float scaleModelFactor = 1.0f;     // factor of the scale model size
    float scaleStep = 1.02f;           // ratio between neighbouring scales
    int scaleModelMaxArea = 512;       // largest area of the scale model
};

/** The sizes the tracker derives from the initial box and the frame. */
struct StapleGeometry
{
    cv::Size targetSize;
    cv::Size bgArea;            // target plus padding
    cv::Size fgArea;            // inner part of the target
    float areaResizeFactor = 0; // scales bgArea to about fixedArea
    cv::Size normBgArea;
    cv::Size cfResponseSize; // normBgArea in FHOG cells
    cv::Size normTargetSize;
    cv::Size normDeltaArea; // the square of searched displacements
    cv::Size normPwpSearchArea;
    cv::Size responseCropSize; // the cropped translation response
    float modelFactor = 1;
    cv::Size scaleModelSize;
    int scaleSampleRows = 0;
    float minScaleFactor = 0;
    float maxScaleFactor = 0;
};

/** Follows one object through equally sized frames with STAPLE (Bertinetto et al., 2016): a correlation
    filter on FHOG features, foreground and background colour histograms, a fixed linear merge of both
    responses and a one-dimensional scale filter over five scales.

    The caller's thread trains the models on each new frame and publishes a copy of them; detection
    (translation and scale) runs on the worker thread "Tracker: Worker" with the latest published
    models while the caller trains, or on the caller's thread without asyncDetection. Training on frame
    n samples at the position detected in frame n - 1 in both modes, so both give the same boxes.

    initialise, update and getGeometry are called from one thread. update never waits more than a
    second for the worker: a worker that fails or does not answer makes update return 1, and every later
    update too. OpenCV errors inside update end as result 1, never as an exception. */
class TrackerStaple
{
  public:
    static constexpr int kHogFeaturesSize = 28;

    /** Result codes of initialise and update. */
    static constexpr int kDone = 0;
    static constexpr int kFailed = 1;
    static constexpr int kUnusable = 2;

    /** Starts the worker. Throws std::invalid_argument for parameters the tracker cannot work with
        (histogramSize smaller than binsPerChannel cubed, binsPerChannel not dividing 256, a cell size
        or scale count below 1). */
    TrackerStaple(const StapleParams& params, bool asyncDetection);
    /** Stops the worker before anything it may read is freed. */
    ~TrackerStaple();

    TrackerStaple(const TrackerStaple&) = delete;
    TrackerStaple& operator=(const TrackerStaple&) = delete;

    /** Starts tracking box (x, y, width, height) in frames of frameSize. Returns 0, or 2 when the box
        is empty, not finite, as wide or as tall as the frame, or so thin that one of the derived areas
        would be empty; then nothing changes. */
    int initialise(const cv::Rect2f& box, const cv::Size& frameSize);

    /** Tracks one 8-bit 4-channel (B, G, R, A) frame. Returns 0 with the box in box, 1 when the object
        is lost or tracking failed, 2 when the frame is unusable (wrong type or size, or not initialised). */
    int update(const cv::Mat& frame, cv::Rect2f& box);

    /** The sizes set by the last successful initialise. */
    const StapleGeometry& getGeometry() const { return geometry; }

  private:
    friend class TrackerStapleTestAccess;

    struct TrainingResult
    {
        std::vector<cv::Mat> hogNum;
        std::vector<cv::Mat> hogDen;
        cv::Mat scaleNum;
        cv::Mat scaleDen;
        // The colour model and the training position travel with the filters, so that a detection
        // never reads what the caller is training.
        std::vector<float> bgHist;
        std::vector<float> fgHist;
        cv::Point2f position;
    };

    struct DetectionRecord
    {
        float x = 0, y = 0;
        int bgW = 0, bgH = 0, fgW = 0, fgH = 0;
        float targetW = 0, targetH = 0;
        float scaleFactor = 1;
        std::int64_t frame = 0;
    };

    struct BoxRecord
    {
        float x = 0, y = 0, width = 0, height = 0;
    };

    /** Single-producer, single-consumer ring of two slots. The producer fills writeSlot() and
        publishes it; the consumer uses readSlot() and releases it once it no longer reads it. */
    template <typename T> class Ring
    {
      public:
        std::uint64_t getCount() const
        {
            return writeCount.load(std::memory_order_acquire) - readCount.load(std::memory_order_acquire);
        }
        T* writeSlot()
        {
            return getCount() >= 2 ? nullptr : &slots[writeCount.load(std::memory_order_relaxed) % 2];
        }
        void publish() { writeCount.fetch_add(1, std::memory_order_acq_rel); }
        T* readSlot()
        {
            return getCount() == 0 ? nullptr : &slots[readCount.load(std::memory_order_relaxed) % 2];
        }
        void release() { readCount.fetch_add(1, std::memory_order_acq_rel); }
        /** The slot released last (valid only after a release). */
        T* lastReleased() { return &slots[(readCount.load(std::memory_order_relaxed) + 1) % 2]; }
        void clear()
        {
            writeCount.store(0);
            readCount.store(0);
        }
        std::array<T, 2> slots;

      private:
        std::atomic<std::uint64_t> writeCount{0};
        std::atomic<std::uint64_t> readCount{0};
    };

    int updateFrame(const cv::Mat& frame, cv::Rect2f& out);
    void computeAreas(cv::Size target, cv::Size& bg, cv::Size& fg, float& resizeFactor) const;
    bool scaleWindowFits(cv::Point2f centre) const;
    bool train();
    void updateHistograms(const cv::Mat& patch, bool newModel);
    void getFeatures(const cv::Mat& patch, std::vector<cv::Mat>& xtf);
    void getScaleSample(cv::Point2f centre, float scale, cv::Mat& xsf);
    void detect();
    void workerTick();
    /** Waits up to a second for the box of the detection in flight; false when none came. */
    bool waitForBox();

    StapleParams params;
    const bool asyncDetection;
    StapleGeometry geometry;

    // Caller's state.
    bool firstFrame = true;
    bool lost = false;
    bool broken = false; // a detection failed or did not answer, or an OpenCV error: every update fails
    int frameWidth = 0;
    int frameHeight = 0;
    std::int64_t frameCount = 0;
    cv::Rect2f box;
    cv::Point2f trainingPosition;
    cv::Size trainingBgArea, trainingFgArea, trainingTargetSize;
    float trainingScaleFactor = 1;
    std::vector<float> bgHist, fgHist, newBgCounts, newFgCounts;
    std::vector<cv::Mat> tempHogNum_, tempHogDen_;
    cv::Mat scaleNum, scaleDen;

    // Fixed at initialise, read by both threads.
    cv::Mat hannWindow, yf, ysf, scaleWindow;
    std::vector<float> scaleFactors;
    cv::Size baseTargetSize;
    float minScaleFactor = 0, maxScaleFactor = 0;

    // Written by the caller before a detection is requested, read by the detection.
    cv::Mat image;

    // Detection state: written by the detection; the caller reads the position only while no detection
    // is in flight.
    cv::Point2f position;
    cv::Size targetSize, bgArea, fgArea;
    std::atomic<float> areaResizeFactor{1.0f};
    float scaleFactor = 1;
    std::vector<cv::Mat> hf;
    TrainingResult* lastModel = nullptr;

    Ring<TrainingResult> trainingResults_;
    Ring<DetectionRecord> detections;
    Ring<BoxRecord> boxes;

    std::atomic<bool> detectionPending{false};
    std::atomic<bool> detectionFailed{false};
    std::atomic<std::int64_t> detectionFrame{0};
    std::mutex boxMutex;
    std::condition_variable boxReady;

    // Test seams: run on the detecting thread before and after each detection.
    std::function<void()> beforeDetection;
    std::function<void()> afterDetection;

    std::unique_ptr<PeriodicWorker> worker;
};
