#include "engine/front/properties.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "engine/front/open_file_state.h"
#include "runtime/error_state.h"

namespace vantrose {
namespace {

constexpr int32_t kMaxEventFrequency = 100;

// A decimal number as properties read them: leading blanks skipped, an
// optional sign, digits up to the first other character; no number is 0.
int64_t ReadNumber(std::string_view text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string_view::npos) return 0;
  bool negative = false;
  if (text[at] == '-' || text[at] == '+') negative = text[at++] == '-';
  int64_t value = 0;
  // Held below 10^12, far past any 32-bit number, so that it cannot
  // overflow.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    if (value < 1'000'000'000'000) value = value * 10 + (text[at] - '0');
  }
  return negative ? -value : value;
}

struct FileProperty {
  uint32_t number;
  // Null: setting is ignored, reading answers the empty text.
  void (*set)(OpenFileState& state, std::string_view value);
  std::string (*get)(const OpenFileState& state);
};

void SetBuildAsEvent(OpenFileState& state, std::string_view value) {
  const int64_t n = ReadNumber(value);
  if (n == 0) {
    state.flags &= ~FS_BUILD_AS_EVENT;
    return;
  }
  const int64_t frequency = n < 0 ? 1 : std::min<int64_t>(n, kMaxEventFrequency);
  state.flags |= FS_BUILD_AS_EVENT;
  state.build_event_step = uint16_t(kMaxEventFrequency + 1 - frequency);
}

std::string BuildingKey(const OpenFileState& state) {
  const KeyDescriptor* key = state.building_key;
  if (key == nullptr || state.declared == nullptr || state.declared->keys == nullptr ||
      key->number >= state.declared->keys->size()) {
    return {};
  }
  return std::to_string(reinterpret_cast<uintptr_t>(&(*state.declared->keys)[key->number]));
}

std::string BuildProgress(const OpenFileState& state) {
  return std::to_string((state.flags & FS_IN_BUILD_EVENT) != 0 ? state.build_progress : 0);
}

constexpr FileProperty kFileProperties[] = {
    {29440, nullptr, BuildingKey},
    {29446, SetBuildAsEvent, nullptr},
    {29447, nullptr, BuildProgress},
};

const FileProperty* FindFileProperty(int32_t index, std::string_view property) {
  if (index != 0) return nullptr;
  const int64_t number = ReadNumber(property);
  for (const FileProperty& row : kFileProperties) {
    if (row.number == number) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t SetPropertyOperation(OperationContext& context) {
  const FileProperty* row = FindFileProperty(context.cells[0], context.second_string);
  if (row == nullptr) return ERR_UNSUPPORTED_FUNCTION;
  if (row->set != nullptr) row->set(static_cast<OpenFileState&>(context.state), context.first_string);
  return 0;
}

int32_t GetPropertyOperation(OperationContext& context) {
  const FileProperty* row = FindFileProperty(context.cells[0], context.first_string);
  if (row == nullptr) return ERR_UNSUPPORTED_FUNCTION;
  if (row->get != nullptr) context.result_string = row->get(static_cast<const OpenFileState&>(context.state));
  return 0;
}

}  // namespace vantrose
