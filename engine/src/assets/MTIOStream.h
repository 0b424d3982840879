#pragma once

#include "AssetTable.h"
#include "engine/IOStream.h"

#include <memory>

namespace QLN
{

/** A stream over an asset of the asset manager that stays safe when another thread unloads the asset:
    every operation pins the asset's slot and runs on the inner stream only while the slot still holds
    the asset, so the asset's memory is freed only after the operation returns. Once the asset is
    unloaded every operation fails: read, write and getLength give 0 (and isEof true), getPosition -1,
    the rest false or 0. One thread at a time uses the stream; it must be destroyed before its manager. */
class MTIOStream final : public IOStream
{
  public:
    MTIOStream(AssetTable::Block& firstBlock, const AssetHandle& handle, std::unique_ptr<IOStream> inner);
    ~MTIOStream() override;

    std::uint64_t read(void* destination, std::uint64_t byteCount) override;
    std::uint64_t write(const void* source, std::uint64_t byteCount) override;
    std::int64_t getPosition() override;
    bool setPosition(std::int64_t offset, int mode) override;
    bool setPosition(std::int64_t position) override;
    int unread(int byte) override;
    std::uint64_t getLength() override;
    bool isRegularFile() override;
    bool isValid() override;
    bool isEof() override;

  private:
    /** Runs operation on the inner stream under a pin, or gives failed. */
    template <typename Result, typename Operation> Result pinned(Result failed, Operation operation) noexcept;

    AssetTable::Block& first;
    AssetHandle handle;
    std::unique_ptr<IOStream> inner;
};

} // namespace QLN
