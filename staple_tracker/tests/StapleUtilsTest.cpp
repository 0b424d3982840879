// The tracker's matrix helpers: their error codes and texts, and their results on small matrices
// worked out by hand.
#include "staple_tracker/StapleUtils.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

namespace utils = QLN::staple::utils;

void expectCvError(const std::function<void()>& f, const std::string& text)
{
    try
    {
        f();
        ADD_FAILURE() << "no error for " << text;
    }
    catch (const cv::Exception& e)
    {
        EXPECT_EQ(e.code, -215);
        EXPECT_NE(e.err.find(text), std::string::npos) << e.err;
    }
}

TEST(StapleUtils, ErrorsCarryTheirCodeAndText)
{
    cv::Mat out;
    std::vector<cv::Mat> outs;
    expectCvError([&] { utils::sumChannels({}, out); }, "src.size() != 0");
    expectCvError([&] { utils::computeHF({}, cv::Mat::ones(2, 2, CV_32FC2), outs); }, "num.size() != 0");
    const cv::Mat two(2, 3, CV_32FC2, cv::Scalar(1, 0));
    expectCvError([&] { utils::pixelWiseMult(two, two, out, 0, false); }, "src1.rows == 1");
    expectCvError([&]
                  { utils::pixelWiseMult(cv::Mat(1, 2, CV_32FC2, cv::Scalar(1, 0)), two, out, 0, false); },
                  "src1.cols == src2.cols");
}

TEST(StapleUtils, ResultsOnSmallMatrices)
{
    cv::Mat sum;
    utils::sumChannels({cv::Mat(1, 2, CV_32F, cv::Scalar(1)), cv::Mat(1, 2, CV_32F, cv::Scalar(2.5))}, sum);
    EXPECT_FLOAT_EQ(sum.at<float>(0, 1), 3.5f);

    // (1 + 2i) times conj(3 - i) = (1 + 2i)(3 + i) = 1 + 7i; without conjugation (1 + 2i)(3 - i) = 5 + 5i.
    const cv::Mat row(1, 1, CV_32FC2, cv::Scalar(1, 2));
    const cv::Mat m(2, 1, CV_32FC2, cv::Scalar(3, -1));
    cv::Mat out;
    utils::pixelWiseMult(row, m, out, 0, true);
    EXPECT_EQ(out.rows, 2);
    EXPECT_FLOAT_EQ(out.at<cv::Vec2f>(1, 0)[0], 1);
    EXPECT_FLOAT_EQ(out.at<cv::Vec2f>(1, 0)[1], 7);
    utils::pixelWiseMult(row, m, out, 0, false);
    EXPECT_FLOAT_EQ(out.at<cv::Vec2f>(0, 0)[0], 5);
    EXPECT_FLOAT_EQ(out.at<cv::Vec2f>(0, 0)[1], 5);

    // Division by the real part only: (4 + 6i) / Re(2 + 9i) = 2 + 3i.
    std::vector<cv::Mat> hf;
    utils::computeHF({cv::Mat(1, 1, CV_32FC2, cv::Scalar(4, 6))}, cv::Mat(1, 1, CV_32FC2, cv::Scalar(2, 9)),
                     hf);
    EXPECT_FLOAT_EQ(hf[0].at<cv::Vec2f>(0, 0)[0], 2);
    EXPECT_FLOAT_EQ(hf[0].at<cv::Vec2f>(0, 0)[1], 3);
}

TEST(StapleUtils, SubwindowRepeatsTheBorder)
{
    cv::Mat image(4, 4, CV_8UC1);
    for (int i = 0; i < 16; ++i)
        image.data[i] = static_cast<std::uint8_t>(i);
    cv::Mat out;
    // Centre (0, 0), 3 x 3: top-left (-1, -1); the first row and column repeat the image's corner.
    utils::getSubwindow(image, {0.5f, 0.5f}, {3, 3}, {3, 3}, out);
    ASSERT_EQ(out.size(), cv::Size(3, 3));
    EXPECT_EQ(out.at<std::uint8_t>(0, 0), 0);
    EXPECT_EQ(out.at<std::uint8_t>(1, 1), 0);
    EXPECT_EQ(out.at<std::uint8_t>(2, 2), 5);
    // A window entirely outside the image repeats the nearest pixel.
    utils::getSubwindow(image, {20.0f, -9.0f}, {2, 2}, {2, 2}, out);
    EXPECT_EQ(out.at<std::uint8_t>(0, 0), 3);
    EXPECT_EQ(out.at<std::uint8_t>(1, 1), 3);
}

} // namespace
