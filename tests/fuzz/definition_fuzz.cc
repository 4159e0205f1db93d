// The stored definition stream: the input is the stream, cut into pieces of
// 512 bytes as the file stores it. Reading gives descriptors or 47, never
// descriptors that reach outside the record; what reads is written again
// and must read back to the same stream.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/table/definition.h"
#include "engine/table/table_state.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

class StreamPieces : public vantrose::DefinitionPieceSource {
 public:
  explicit StreamPieces(const Bytes& stream) : stream_(stream) {}
  bool Fetch(uint16_t piece, uint8_t* chunk, size_t* length) override {
    const size_t at = size_t{piece} * vantrose::kDefinitionPieceSize;
    if (at >= stream_.size()) return false;
    *length = std::min(vantrose::kDefinitionPieceSize, stream_.size() - at);
    std::memcpy(chunk, stream_.data() + at, *length);
    return true;
  }

 private:
  const Bytes& stream_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vantrose;
  const Bytes stream(data, data + size);
  StreamPieces pieces(stream);
  TableState read;
  int32_t result = -1;
  fuzz::ReportsUnwind([&] { result = ReadDefinitionStream(read, pieces); });
  if (result != 0) return 0;
  for (const FieldDescriptor& field : read.fields) {
    if (field.offset + field.size > read.record_length) std::abort();
  }
  const Bytes written = EncodeDefinition(read);
  StreamPieces again(written);
  TableState reread;
  if (ReadDefinitionStream(reread, again) != 0 || EncodeDefinition(reread) != written) std::abort();
  CompareDefinitionStream(read, pieces);
  return 0;
}
