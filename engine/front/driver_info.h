// DriverInfo: the constant block that describes the engine to outside
// tools; SEND "REGISTER" hands out its address.
#pragma once

#include <cstdint>
#include <span>

#include "runtime/declared.h"

namespace vantrose {

constexpr uint32_t kDriverCapabilities = 0x01BDEFBF;

struct DriverInfo {
  char driver_name[21];                  // "VANTROSE", zero-padded
  const char* module_file_name;
  const char* banner;
  const char* description;               // "Vantrose (VNT)"
  EngineEntryFn entry;
  uint32_t capabilities;                 // kDriverCapabilities
  // Decision: the row of capability numbers gives the declaration limits
  // (record length, keys, memo size, group nesting).
  uint32_t capability_numbers[4];
  // A count byte and the supported operation codes, then a count byte and
  // the supported field types.
  const uint8_t* supported;
  const char* second_module_file_name;
};

const DriverInfo& EngineDriverInfo();

// The operation codes and field types of the block's list.
std::span<const uint8_t> SupportedOperations();
std::span<const uint8_t> SupportedFieldTypes();

}  // namespace vantrose
