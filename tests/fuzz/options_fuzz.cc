// The texts a program hands the engine: a driver string read as options,
// and a BUILD filter compiled and evaluated over a record of every kind of
// field it can name. Input: the driver string, a zero byte, the filter, a
// zero byte, then the record's bytes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/front/driver_options.h"
#include "runtime/declared.h"
#include "runtime/expression.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using vantrose::FilterField;

// A record of one field of each kind that a filter reads.
class SampleFields : public vantrose::FilterFields {
 public:
  bool Find(std::string_view name, FilterField* field) const override {
    struct Named {
      std::string_view name;
      FilterField field;
    };
    static constexpr Named kFields[] = {
        {"TITLE", {vantrose::TYPE_STRING, 0, 20, 0}},   {"CODE", {vantrose::TYPE_CSTRING, 20, 8, 0}},
        {"NAME", {vantrose::TYPE_PSTRING, 28, 8, 0}},   {"COUNT", {vantrose::TYPE_LONG, 36, 4, 0}},
        {"SMALL", {vantrose::TYPE_SHORT, 40, 2, 0}},    {"FLAG", {vantrose::TYPE_BYTE, 42, 1, 0}},
        {"PRICE", {vantrose::TYPE_DECIMAL, 43, 5, 2}},  {"RATE", {vantrose::TYPE_REAL, 48, 8, 0}},
        {"RATIO", {vantrose::TYPE_SREAL, 56, 4, 0}},    {"WHEN", {vantrose::TYPE_DATE, 60, 4, 0}},
        {"AT", {vantrose::TYPE_TIME, 64, 4, 0}},        {"BIG", {vantrose::TYPE_ULONG, 68, 4, 0}},
        {"WHOLE", {vantrose::TYPE_GROUP, 0, 72, 0}},
    };
    for (const Named& named : kFields) {
      if (named.name == name) {
        *field = named.field;
        return true;
      }
    }
    return false;
  }
};

constexpr uint32_t kRecordLength = 72;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t driver_end = std::min(input.find('\0'), input.size());
  const std::string_view driver = input.substr(0, driver_end);
  const std::string_view rest = input.substr(std::min(driver_end + 1, input.size()));
  const size_t filter_end = std::min(rest.find('\0'), rest.size());
  const std::string_view filter = rest.substr(0, filter_end);
  const std::string_view record_bytes = rest.substr(std::min(filter_end + 1, rest.size()));

  for (std::string_view option : DriverOptions(driver)) HasDriverOption(driver, option);
  HasDriverOption(driver, "ALLOWDETAILS");

  std::vector<uint8_t> record(kRecordLength, ' ');
  std::memcpy(record.data(), record_bytes.data(), std::min<size_t>(record_bytes.size(), kRecordLength));
  std::unique_ptr<FilterExpression> expression;
  if (FilterExpression::Compile(filter, SampleFields(), record.data(), kRecordLength, &expression) == 0) {
    expression->Evaluate();
  }
  return 0;
}
