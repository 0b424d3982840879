#pragma once

namespace QLN
{

class Table;

/** Fades blocks in with the rising half of a Table and out with its falling half, keeping the position
    within the fade from block to block. */
class Crossfade
{
  public:
    /** table is not owned and must outlive the fade; the fade lengths come from it. Throws
        BufferSizeException when length <= 0. */
    Crossfade(Table* table, int length);

    /** Multiplies the start of the block by the rising window; samples after the end of the fade keep
        their values. */
    void fadeIn(float* x, int n) noexcept;

    /** Multiplies the start of the block by the falling window; samples after the end of the fade become 0.
     */
    void fadeOut(float* x, int n) noexcept;

    bool isActive() const noexcept { return active; }

    /** Turns a running fade round at the same gain (a fade-in becomes a fade-out and back). */
    void reverse() noexcept;

  private:
    int fadeInPosition = 0;
    int fadeOutPosition = 0;
    int size;
    int half;
    bool active = false;
    const Table* table;
};

} // namespace QLN
