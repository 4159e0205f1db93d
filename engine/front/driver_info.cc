#include "engine/front/driver_info.h"

#include "engine/front/derive_descriptors.h"
#include "engine/front/engine_entry.h"

namespace vantrose {
namespace {

constexpr uint8_t kOperationCount = 70;
constexpr uint8_t kFieldTypeCount = 17;

// The dispatched operation codes but the internal ones (QUERY_KEY, CLEAR,
// BUILDevent, 91, INVIEW, ENDVIEW), in the order tools expect them.
constexpr uint8_t kSupported[] = {
    kOperationCount,
    1, 4, 2, 5, 3, 6, 52, 14, 7, 8, 9, 10, 11, 12, 57, 13, 29, 15, 16, 17, 72, 86, 18, 19,
    20, 21, 22, 23, 24, 65, 25, 26, 27, 28, 61, 62, 31, 30, 54, 32, 33, 66, 67, 36, 37, 38,
    63, 64, 40, 60, 41, 42, 43, 44, 47, 45, 46, 71, 85, 48, 49, 56, 50, 58, 34, 75, 76, 77,
    78, 79,
    kFieldTypeCount,
    TYPE_BYTE, TYPE_SHORT, TYPE_USHORT, TYPE_DATE, TYPE_TIME, TYPE_LONG, TYPE_ULONG, TYPE_SREAL,
    TYPE_REAL, TYPE_DECIMAL, TYPE_STRING, TYPE_CSTRING, TYPE_PSTRING, TYPE_MEMO, TYPE_BLOB,
    TYPE_GROUP, 24,  // 24: an array
};
static_assert(sizeof kSupported == 2 + kOperationCount + kFieldTypeCount);

// Decision: the engine is linked into each program rather than loaded as a
// module of its own, so its module file names are the names of its two
// libraries.
const DriverInfo kDriverInfo = {
    "VANTROSE",
    "vantrose_front",
    "Vantrose table-file engine",
    "Vantrose (VNT)",
    &EngineEntry,
    kDriverCapabilities,
    {kMaxTableRecordLength, static_cast<uint32_t>(kMaxKeys), kMaxMemoSize,
     static_cast<uint32_t>(kMaxGroupNesting)},
    kSupported,
    "vantrose_storage",
};

}  // namespace

const DriverInfo& EngineDriverInfo() { return kDriverInfo; }

std::span<const uint8_t> SupportedOperations() {
  return std::span<const uint8_t>(kSupported + 1, kOperationCount);
}

std::span<const uint8_t> SupportedFieldTypes() {
  return std::span<const uint8_t>(kSupported + 2 + kOperationCount, kFieldTypeCount);
}

}  // namespace vantrose
