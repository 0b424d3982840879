/*
 * Does the matrix arithmetic for correlation filters on spectra, cuts and resizes image patches,
 * and turns a patch into gradient orientation features. The functions keep no state between calls
 * and hand their results back through output parameters. Feature extraction runs in three passes:
 * pixels vote into cell histograms, the histograms give each cell an energy, and the energies of
 * neighbouring cells normalise the histograms into channels.
 */
#include "staple_tracker/StapleUtils.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace QLN::staple::utils
{

void sumChannels(const std::vector<cv::Mat>& src, cv::Mat& out)
{
    CV_Assert(src.size() != 0);
    // The clone keeps the additions below from changing the caller's first matrix, since copying a
    // cv::Mat only shares its pixels.
    cv::Mat sum = src[0].clone();
    for (std::size_t i = 1; i < src.size(); ++i)
        sum += src[i];
    out = sum;
}

void pixelWiseMult(const cv::Mat& src1, const cv::Mat& src2, cv::Mat& out, int flags, bool conjugate)
{
    CV_Assert(src1.rows == 1);
    CV_Assert(src1.cols == src2.cols);
    cv::Mat row;
    // cv::mulSpectrums needs operands of equal size, so the single row is repeated once per row of
    // src2. The conjugation applies to its second operand, src2.
    cv::repeat(src1, src2.rows, 1, row);
    cv::mulSpectrums(row, src2, out, flags, conjugate);
}

void computeHF(const std::vector<cv::Mat>& num, const cv::Mat& den, std::vector<cv::Mat>& out)
{
    CV_Assert(num.size() != 0);
    cv::Mat parts[2];
    cv::split(den, parts);
    cv::Mat denominator;
    // cv::divide works channel by channel, so the real part is placed in both channels. An element
    // (6, 4) over (2, 9) gives (3, 2); the 9 is ignored.
    cv::merge(std::vector<cv::Mat>{parts[0], parts[0]}, denominator);
    out.resize(num.size());
    for (std::size_t i = 0; i < num.size(); ++i)
        cv::divide(num[i], denominator, out[i]);
}

void resizeForTracker(const cv::Mat& src, cv::Mat& dst, cv::Size size)
{
    if (src.size() == size)
    {
        // The source may be a view into a larger image, so its pixels are copied rather than
        // shared.
        src.copyTo(dst);
        return;
    }
    const int interpolation = size.width > src.rows ? cv::INTER_LINEAR : cv::INTER_AREA;
    cv::resize(src, dst, size, 0, 0, interpolation);
}

void getSubwindow(const cv::Mat& image, cv::Point2f centre, cv::Size patchSize, cv::Size modelSize,
                  cv::Mat& out)
{
    CV_Assert(!image.empty());
    const int w = std::max(patchSize.width, 1);
    const int h = std::max(patchSize.height, 1);
    // The centre and the half width are floored separately: centre 50.7 and width 15 give 50 - 7 =
    // 43.
    const int x0 = static_cast<int>(std::floor(centre.x) - std::floor(w * 0.5f));
    const int y0 = static_cast<int>(std::floor(centre.y) - std::floor(h * 0.5f));

    // The part of the window inside the image; a window that misses the image keeps its nearest pixel.
    int left = std::clamp(x0, 0, image.cols - 1);
    int top = std::clamp(y0, 0, image.rows - 1);
    // The lower bound left + 1 keeps at least one column. In an image 100 wide, a window starting
    // at 120 gets left = 99 and right = 100, the last column.
    int right = std::clamp(x0 + w, left + 1, image.cols);
    int bottom = std::clamp(y0 + h, top + 1, image.rows);
    const cv::Mat inside = image(cv::Rect(left, top, right - left, bottom - top));

    const int padLeft = std::max(-x0, 0);
    const int padTop = std::max(-y0, 0);
    const int padRight = x0 + w >= image.cols ? x0 + w - image.cols + 1 : 0;
    const int padBottom = y0 + h >= image.rows ? y0 + h - image.rows + 1 : 0;
    cv::Mat patch;
    if (padLeft || padTop || padRight || padBottom)
        cv::copyMakeBorder(inside, patch, padTop, padBottom, padLeft, padRight, cv::BORDER_REPLICATE);
    else
        patch = inside;
    resizeForTracker(patch, out, modelSize);
}

namespace
{

constexpr int kOrientations = 9;
constexpr int kSensitive = 2 * kOrientations;

// The nine unit vectors 0, 20, ..., 160 degrees, to four decimals as the published feature code has
// them; snapping to them (or their negatives) picks the nearest of 18 directions.
constexpr float kDirX[kOrientations] = {1.0000f,  0.9397f,  0.7660f,  0.500f,  0.1736f,
                                        -0.1736f, -0.5000f, -0.7660f, -0.9397f};
constexpr float kDirY[kOrientations] = {0.0000f, 0.3420f, 0.6428f, 0.8660f, 0.9848f,
                                        0.9848f, 0.8660f, 0.6428f, 0.3420f};

} // namespace

void computeFhog(const cv::Mat& image, int cellSize, std::vector<cv::Mat>& channels)
{
    CV_Assert(image.type() == CV_32FC3);
    CV_Assert(cellSize > 0);
    // Integer division drops incomplete cells: 150 pixels with cells of 4 give 37 cells, and the
    // last 2 pixels are left out.
    const int cellRows = image.rows / cellSize;
    const int cellCols = image.cols / cellSize;
    channels.resize(kFhogChannels);
    // The last channel is never written below, so this is where its zeros come from.
    for (cv::Mat& channel : channels)
        channel = cv::Mat::zeros(cellRows, cellCols, CV_32F);
    if (cellRows == 0 || cellCols == 0)
        return;

    // Orientation histograms with one cell of margin all round, so that every vote lands inside.
    const int histCols = cellCols + 2;
    std::vector<float> hist(static_cast<std::size_t>((cellRows + 2) * histCols * kSensitive), 0.0f);
    auto histAt = [&](int r, int c)
    { return &hist[static_cast<std::size_t>((r * histCols + c) * kSensitive)]; };

    // Stops one pixel before the end of the whole cells, so that y + 1 stays inside the image: 37
    // cells of 4 give 147, and the last row to vote is 146.
    const int visibleRows = cellRows * cellSize - 1;
    const int visibleCols = cellCols * cellSize - 1;
    const float cell = static_cast<float>(cellSize);
    for (int y = 1; y < visibleRows; ++y)
    {
        const float* above = image.ptr<float>(y - 1);
        const float* row = image.ptr<float>(y);
        const float* below = image.ptr<float>(y + 1);
        // Position in cells, measured between cell centres. With cells of 4, row 1 gives -0.125:
        // floor makes iyp -1, so cell 0 gets weight 0.875 and the margin row 0.125. Truncating
        // towards zero would give a negative weight instead.
        const float yp = (static_cast<float>(y) + 0.5f) / cell - 0.5f;
        const int iyp = static_cast<int>(std::floor(yp));
        const float vy0 = yp - static_cast<float>(iyp);
        const float vy1 = 1.0f - vy0;
        for (int x = 1; x < visibleCols; ++x)
        {
            // The channel with the strongest gradient, red first on a tie (the image is B, G, R).
            float gx = 0.0f, gy = 0.0f, energy = -1.0f;
            for (int c = 2; c >= 0; --c)
            {
                const float dx = row[3 * (x + 1) + c] - row[3 * (x - 1) + c];
                const float dy = below[3 * x + c] - above[3 * x + c];
                const float e = dx * dx + dy * dy;
                // The energy starts at -1 so that even a flat pixel's 0 is accepted, which keeps
                // the square root below from seeing a negative number.
                if (e > energy)
                {
                    energy = e;
                    gx = dx;
                    gy = dy;
                }
            }
            float bestDot = 0.0f;
            int best = 0;
            for (int o = 0; o < kOrientations; ++o)
            {
                // The largest dot product marks the nearest direction, and a negative one stands
                // for the opposite vector. Gradient (-1, 0) gives -1 at o = 0 and so selects 9,
                // which is 180 degrees. A zero gradient leaves best at 0, but its votes weigh
                // nothing.
                const float dot = kDirX[o] * gx + kDirY[o] * gy;
                if (dot > bestDot)
                {
                    bestDot = dot;
                    best = o;
                }
                else if (-dot > bestDot)
                {
                    bestDot = -dot;
                    best = o + kOrientations;
                }
            }
            const float magnitude = std::sqrt(energy);
            const float xp = (static_cast<float>(x) + 0.5f) / cell - 0.5f;
            const int ixp = static_cast<int>(std::floor(xp));
            const float vx0 = xp - static_cast<float>(ixp);
            const float vx1 = 1.0f - vx0;
            // The four weights add up to 1, so a pixel hands out exactly its magnitude. The + 1
            // skips the margin; votes that land in the margin are never read again.
            histAt(iyp + 1, ixp + 1)[best] += vy1 * vx1 * magnitude;
            histAt(iyp + 2, ixp + 1)[best] += vy0 * vx1 * magnitude;
            histAt(iyp + 1, ixp + 2)[best] += vy1 * vx0 * magnitude;
            histAt(iyp + 2, ixp + 2)[best] += vy0 * vx0 * magnitude;
        }
    }

    // Gradient energy of each cell, from its contrast-insensitive histogram.
    cv::Mat energy = cv::Mat::zeros(cellRows, cellCols, CV_32F);
    for (int r = 0; r < cellRows; ++r)
        for (int c = 0; c < cellCols; ++c)
        {
            const float* h = histAt(r + 1, c + 1);
            float sum = 0.0f;
            for (int o = 0; o < kOrientations; ++o)
            {
                // Opposite directions are folded together before squaring.
                const float v = h[o] + h[o + kOrientations];
                sum += v * v;
            }
            energy.at<float>(r, c) = sum;
        }
    // Only the far edges need a check, because blockEnergy never passes a negative index.
    auto cellEnergy = [&](int r, int c)
    { return r < cellRows && c < cellCols ? energy.at<float>(r, c) : 0.0f; };
    // Energy of the 2 x 2 block whose top-left cell is (r, c), moved inside the grid where it would leave it.
    auto blockEnergy = [&](int r, int c)
    {
        // With 5 rows, -1 becomes 0 and 4 becomes 3. With a single row the result is 0, and
        // cellEnergy supplies zero for the row below it.
        r = std::clamp(r, 0, std::max(cellRows - 2, 0));
        c = std::clamp(c, 0, std::max(cellCols - 2, 0));
        return cellEnergy(r, c) + cellEnergy(r, c + 1) + cellEnergy(r + 1, c) + cellEnergy(r + 1, c + 1);
    };

    const float eps = 0.0001f;
    float* out[kFhogChannels];
    for (int r = 0; r < cellRows; ++r)
    {
        for (int k = 0; k < kFhogChannels; ++k)
            out[k] = channels[static_cast<std::size_t>(k)].ptr<float>(r);
        for (int c = 0; c < cellCols; ++c)
        {
            // The four blocks: below-right, above-right, below-left and above-left of the cell.
            const float blocks[4] = {blockEnergy(r, c), blockEnergy(r - 1, c), blockEnergy(r, c - 1),
                                     blockEnergy(r - 1, c - 1)};
            float clip[4], scale[4];
            for (int k = 0; k < 4; ++k)
            {
                // Truncating the raw value at 0.2 times the norm saves a division per orientation;
                // the scale then equals 0.5 over the norm. Block energy 100 gives clip 2 and scale
                // 0.05, so a value of 3 is cut to 2 and adds 0.1. The eps keeps a flat block from
                // dividing by zero.
                clip[k] = 0.2f * std::sqrt(blocks[k] + eps);
                scale[k] = 0.1f / clip[k];
            }
            const float* h = histAt(r + 1, c + 1);
            float texture[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int o = 0; o < kSensitive; ++o)
            {
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                {
                    const float v = std::min(h[o], clip[k]) * scale[k];
                    sum += v;
                    texture[k] += v;
                }
                out[o][c] = sum;
            }
            for (int o = 0; o < kOrientations; ++o)
            {
                // Truncation follows the folding, so this is not the sum of two sensitive
                // channels: 1.5 + 1.5 at clip 2 counts as 2, not 3.
                const float insensitive = h[o] + h[o + kOrientations];
                float sum = 0.0f;
                for (int k = 0; k < 4; ++k)
                    sum += std::min(insensitive, clip[k]) * scale[k];
                out[kSensitive + o][c] = sum;
            }
            // The scale already holds a factor of one half, so 0.4714 here amounts to 0.2357 per
            // truncated value. The channels keep the order of the blocks.
            for (int k = 0; k < 4; ++k)
                out[kSensitive + kOrientations + k][c] = texture[k] * 0.4714f;
        }
    }
}

} // namespace QLN::staple::utils
