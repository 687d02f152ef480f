// The drive layer's own steps that the NVMe reader and the tests share; not
// part of the reader's interface.
#pragma once

#include "winsmart/drive.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace kelvane::winsmart {

// Unsigned little-endian integer of `length` bytes (1 to 16) at `offset`.
// Throws std::out_of_range when the bytes are not all in the buffer.
unsigned __int128 _le(std::span<const std::uint8_t> buffer, std::size_t offset, std::size_t length);

// Read and write access, then read, then none: drives behind RAID
// controllers refuse the higher levels but still answer property queries.
// After a failure io.get_last_error() holds the last attempt's code.
DriveHandle _open_drive(const DeviceLayer& io, int index);

}  // namespace kelvane::winsmart
