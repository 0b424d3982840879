#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace QLN::Platform
{

/** Writes text to standard output without ever blocking or raising SIGPIPE: what cannot be written at once is
 *  dropped (a pipe nobody reads, a full terminal). Code that runs inside a host process prints through this,
 * so that the host's handling of its standard output never stops one of our threads. Any thread may call it.
 */
void printWithoutBlocking(const std::string& text);

/** How many lines one source of messages may print: a burst, then a steady rate; what is over is dropped, so
 *  that no peer decides how much is logged. Not synchronised: one owner thread (see SharedLineBudget). */
class LineBudget
{
  public:
    static constexpr double kBurst = 20.0;
    static constexpr double kLinesPerSecond = 5.0;

    /** Whether one more line may be printed at nowNs (monotonic nanoseconds); takes it from the budget. */
    bool take(std::int64_t nowNs) noexcept;
    /** A fresh budget: the whole burst again. */
    void reset() noexcept;

  private:
    double budget = 0.0;
    std::int64_t stampNs = 0;
};

/** A LineBudget that several threads share. */
class SharedLineBudget
{
  public:
    bool take(std::int64_t nowNs) noexcept;

  private:
    std::mutex mutex;
    LineBudget budget;
};

} // namespace QLN::Platform
