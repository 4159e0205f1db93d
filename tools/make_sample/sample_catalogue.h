// A generator of version-2 catalogues for demonstrations, tests and
// benchmarks: seeded, so a seed and a record count always give the same
// file's records.
//
// Records vary as a collector's do. Text is drawn from a vocabulary of a
// few thousand words, common words often and most rarely, so it neither
// repeats from record to record nor compresses into runs. 85% of the records
// carry a track list of 3 to 16 lines, one in fifty of those a box set's list
// of thousands of characters; a fifth carry notes of 10 to 80 words; artists,
// labels and people come from numbered populations in which a few names are
// common and most appear once; many fields are left blank (lending, custom
// fields, producer), as in real catalogues. Their stored sizes therefore
// spread over many size classes instead of a narrow band.
//
// Offers: FillSampleRecord, SampleDeclaration, WriteSampleCatalogue. Needs: the converter's
// version-2 declaration (app/declarations.h) and the engine entry.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/declared.h"

namespace vantrose {

// Writes record number `index` (0-based) of the sample of `seed` into
// `record` (kCatalogueRecordLength bytes, version-2 layout).
void FillSampleRecord(uint64_t seed, uint32_t index, uint8_t* record);

// The version-2 declaration of the catalogue at `path`, with the CREATE
// attribute (and, when `owner` is not empty, enciphered with that owner
// text), on fields, keys and a record buffer of its own, so that the
// converter's declared files stay untouched.
class SampleDeclaration {
 public:
  SampleDeclaration(const std::string& path, std::string_view owner = {});
  SampleDeclaration(const SampleDeclaration&) = delete;
  SampleDeclaration& operator=(const SampleDeclaration&) = delete;

  // Runs `operation` of the engine entry on the file, `argument` in its
  // first cell (an access mode, a record number); answers its result.
  int32_t Call(int32_t operation, int32_t argument = 0);
  uint8_t* record() { return buffer_.data(); }

  DeclaredFile file;

 private:
  std::string path_;
  std::string owner_;
  std::vector<DeclaredField> fields_;
  std::vector<DeclaredKey> keys_;
  std::vector<uint8_t> buffer_;
};

// Creates (or replaces) the catalogue at `path` with `records` sample
// records, written through the engine with the version-2 declaration and its
// keys built as the product keeps them; enciphered when `owner` is not
// empty. Answers 0 or the first error code.
int32_t WriteSampleCatalogue(const std::string& path, uint32_t records, uint64_t seed,
                             std::string_view owner = {});

}  // namespace vantrose
