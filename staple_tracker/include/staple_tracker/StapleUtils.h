#pragma once

#include <opencv2/core.hpp>

#include <vector>

/** Matrix helpers of the STAPLE tracker and its FHOG features. Everything here works on OpenCV matrices;
    complex matrices are CV_32FC2 (real and imaginary part per element, the full spectrum). */
namespace QLN::staple::utils
{

/** out = the element-wise sum of every matrix of src. Throws cv::Exception (code -215, "src.size() != 0")
    for an empty vector. */
void sumChannels(const std::vector<cv::Mat>& src, cv::Mat& out);

/** Multiplies every row of the complex matrix src2 (conjugated when conjugate is set), spectrum by
    spectrum, by the single complex row src1. flags are cv::mulSpectrums' flags. Throws cv::Exception
    (code -215) unless "src1.rows == 1" and "src1.cols == src2.cols". */
void pixelWiseMult(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& out, int flags, bool conjugate);

/** out[i] = num[i] divided, real and imaginary part alike, by the real part of den. Throws cv::Exception
    (code -215, "num.size() != 0") for an empty vector. */
void computeHF(const std::vector<cv::Mat>& num, const cv::Mat& den, std::vector<cv::Mat>& out);

/** Resizes as the tracker does everywhere: a copy when the size already matches, else bilinear
    interpolation when the new width is greater than the source's row count and area interpolation
    otherwise. */
void resizeForTracker(const cv::Mat& src, cv::Mat& dst, cv::Size size);

/** The patchSize window of image centred at centre, resized to modelSize. The window's top-left corner
    is (floor(centre.x) - floor(width / 2), likewise y); the parts outside the image repeat its border
    pixels. A window that misses the image entirely repeats the nearest border pixel. */
void getSubwindow(const cv::Mat& image, cv::Point2f centre, cv::Size patchSize, cv::Size modelSize,
                  cv::Mat& out);

/** Number of channels computeFhog writes: 18 contrast-sensitive orientations, 9 contrast-insensitive
    orientations, 4 texture (gradient energy) channels and one channel of zeros. */
constexpr int kFhogChannels = 32;

/** The HOG variant of Felzenszwalb, Girshick, McAllester and Ramanan ("Object Detection with
    Discriminatively Trained Part Based Models", PAMI 2010) of a CV_32FC3 image with values 0 to 255.

    Per pixel, the gradient (centred differences) of the colour channel with the largest magnitude is
    snapped to the nearest of 18 directions over the full circle; its magnitude is spread over the four
    nearest cells by bilinear interpolation. Each cell is normalised by the gradient energy of the four
    2 x 2 blocks of cells that contain it, truncated at 0.2: the orientation channels are half the sum
    over the four normalisations, each texture channel 0.2357 times the sum over the 18 truncated
    orientations of one normalisation.

    The output keeps every whole cell: floor(rows / cellSize) x floor(cols / cellSize) per channel. The
    outermost row and column of pixels have no centred gradient and vote nowhere. A cell on the edge of
    the grid has blocks that would reach outside it; those are replaced by the nearest block inside the
    grid (on a grid one cell wide or high, cells outside count as zero energy). Cells whose four blocks
    lie inside the grid are the classic features exactly. */
void computeFhog(const cv::Mat& image, int cellSize, std::vector<cv::Mat>& channels);

} // namespace QLN::staple::utils
