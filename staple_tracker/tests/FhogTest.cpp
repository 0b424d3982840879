// Our FHOG beside dlib's extract_fhog_features on the same images.
#include "staple_tracker/StapleUtils.h"

#include <dlib/array.h>
#include <dlib/array2d.h>
#include <dlib/image_transforms/fhog.h>
#include <dlib/pixel.h>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

namespace
{

namespace utils = QLN::staple::utils;

/** Textured image with edges in every direction (fixed seed). */
cv::Mat texturedImage(int rows, int cols, unsigned seed)
{
    cv::Mat image(rows, cols, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(image, cv::RNG::UNIFORM, cv::Scalar::all(0), cv::Scalar::all(256));
    cv::GaussianBlur(image, image, cv::Size(0, 0), 1.5);
    cv::circle(image, {cols / 3, rows / 2}, rows / 4, cv::Scalar(20, 200, 90), -1);
    cv::rectangle(image, {cols / 2, rows / 5}, {cols - 6, rows / 2}, cv::Scalar(230, 40, 10), -1);
    cv::line(image, {0, rows - 1}, {cols - 1, rows / 3}, cv::Scalar(255, 255, 255), 2);
    return image;
}

/** Where two colour channels have equally strong but different gradients, the published features take
    the first (red); dlib does so in its scalar loop but takes the last in its vectorised loop. The test
    images therefore never hold such a tie: either grey (every channel alike, so the choice is moot), or
    bands in which only one channel varies (red, green, blue, each band separated by flat columns). */
cv::Mat testImage(int rows, int cols, unsigned seed, bool colour)
{
    const cv::Mat textured = texturedImage(rows, cols, seed);
    cv::Mat grey;
    cv::cvtColor(textured, grey, cv::COLOR_BGR2GRAY);
    cv::Mat image(rows, cols, CV_8UC3, cv::Scalar(90, 120, 150));
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
        {
            const std::uint8_t v = grey.at<std::uint8_t>(r, c);
            if (!colour)
            {
                image.at<cv::Vec3b>(r, c) = cv::Vec3b(v, v, v);
                continue;
            }
            const int band = c * 3 / cols;          // 0 red, 1 green, 2 blue
            const int inBand = c - band * cols / 3; // columns from the band's start
            if (inBand >= 3 && c < (band + 1) * cols / 3 - 3)
                image.at<cv::Vec3b>(r, c)[2 - band] = v;
        }
    return image;
}

TEST(Fhog, EqualsDlibOnEveryCellDlibComputes)
{
    for (const auto& [rows, cols, cell, colour] :
         {std::tuple{64, 48, 4, false}, std::tuple{36, 60, 4, false}, std::tuple{80, 80, 8, false},
          std::tuple{64, 96, 4, true}, std::tuple{40, 120, 4, true}})
    {
        SCOPED_TRACE(::testing::Message()
                     << rows << " x " << cols << ", cell " << cell << (colour ? ", colour" : ", grey"));
        const cv::Mat bgr = testImage(rows, cols, static_cast<unsigned>(rows * cols), colour);

        dlib::array2d<dlib::rgb_pixel> image(rows, cols);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
            {
                const cv::Vec3b p = bgr.at<cv::Vec3b>(r, c);
                image[r][c] = dlib::rgb_pixel(p[2], p[1], p[0]);
            }
        dlib::array<dlib::array2d<float>> reference;
        dlib::extract_fhog_features(image, reference, cell);

        cv::Mat bgrFloat;
        bgr.convertTo(bgrFloat, CV_32FC3);
        std::vector<cv::Mat> ours;
        utils::computeFhog(bgrFloat, cell, ours);

        ASSERT_EQ(ours.size(), 32u);
        ASSERT_EQ(reference.size(), 31u);
        // dlib leaves out the outermost ring of cells; we keep every whole cell.
        ASSERT_EQ(ours[0].rows, rows / cell);
        ASSERT_EQ(ours[0].cols, cols / cell);
        ASSERT_EQ(reference[0].nr(), rows / cell - 2);
        ASSERT_EQ(reference[0].nc(), cols / cell - 2);

        double largest = 0;
        for (int k = 0; k < 31; ++k)
            for (long r = 0; r < reference[0].nr(); ++r)
                for (long c = 0; c < reference[0].nc(); ++c)
                {
                    const float theirs = reference[k][r][c];
                    const float mine = ours[static_cast<std::size_t>(k)].at<float>(static_cast<int>(r + 1),
                                                                                   static_cast<int>(c + 1));
                    EXPECT_NEAR(mine, theirs, 1e-5f + 1e-5f * std::abs(theirs))
                        << "channel " << k << " cell " << r + 1 << ", " << c + 1;
                    largest = std::max(largest, static_cast<double>(theirs));
                }
        EXPECT_GT(largest, 0.1); // the image has real gradients
        EXPECT_EQ(cv::countNonZero(ours[31]), 0);
    }
}

TEST(Fhog, EdgeCellsAreNormalisedByTheNearestBlocksInsideTheGrid)
{
    // The documented difference: dlib computes no edge cells. Ours normalise an edge cell by the blocks
    // moved inside the grid, so a cell in the corner uses the one block that holds it four times. On an
    // image whose four corner cells carry the only gradients, the corner's features are then those of a
    // cell normalised by one block: for an orientation h, 0.5 * 4 * min(h / N, 0.2) with N that block's norm.
    const int cell = 4;
    cv::Mat image(32, 32, CV_8UC3, cv::Scalar::all(100));
    cv::rectangle(image, {0, 0}, {2, 7}, cv::Scalar::all(200), -1); // a vertical edge in the corner cells
    cv::Mat imageFloat;
    image.convertTo(imageFloat, CV_32FC3);
    std::vector<cv::Mat> ours;
    utils::computeFhog(imageFloat, cell, ours);
    for (const cv::Mat& channel : ours)
    {
        EXPECT_TRUE(cv::checkRange(channel));
        double low = 0;
        cv::minMaxLoc(channel, &low);
        EXPECT_GE(low, 0.0);
    }
    // The corner cell and the cell below it share the same block (rows 0-1, columns 0-1) as all four
    // normalisers, so their features are twice the truncated normalised values of one block.
    float corner = 0;
    for (int o = 0; o < 18; ++o)
        corner += ours[static_cast<std::size_t>(o)].at<float>(0, 0);
    EXPECT_GT(corner, 0.0f);
    EXPECT_LE(corner, 18 * 0.5f * 4 * 0.2f + 1e-6f);
}

} // namespace
