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
// Offers: FillSampleRecord, WriteSampleCatalogue. Needs: the converter's
// version-2 declaration (app/declarations.h) and the engine entry.
#pragma once

#include <cstdint>
#include <string>

namespace vantrose {

// Writes record number `index` (0-based) of the sample of `seed` into
// `record` (kCatalogueRecordLength bytes, version-2 layout).
void FillSampleRecord(uint64_t seed, uint32_t index, uint8_t* record);

// Creates (or replaces) the catalogue at `path` with `records` sample
// records, written through the engine with the version-2 declaration and its
// keys built as the product keeps them. Answers 0 or the first error code.
int32_t WriteSampleCatalogue(const std::string& path, uint32_t records, uint64_t seed);

}  // namespace vantrose
