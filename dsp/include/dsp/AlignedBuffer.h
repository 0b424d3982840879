#pragma once

#include <functional>
#include <memory>

namespace QLN
{

/** A 16-byte aligned array of floats for scratch signals and matrices. Allocation failure throws
    std::bad_alloc. */
class AlignedBuffer
{
  public:
    explicit AlignedBuffer(int size);
    AlignedBuffer(AlignedBuffer&& other) noexcept;
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;
    ~AlignedBuffer() = default;

    float* data() noexcept { return samples.get(); }
    const float* data() const noexcept { return samples.get(); }
    float& operator[](int i) noexcept { return samples.get()[i]; }
    float operator[](int i) const noexcept { return samples.get()[i]; }
    int size() const noexcept { return count; }

    /** Sets all size() elements to zero. */
    void clear() noexcept;

  private:
    std::unique_ptr<float, std::function<void(float*)>> samples;
    int count = 0;
};

} // namespace QLN
