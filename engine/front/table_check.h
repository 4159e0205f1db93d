// The check of a table file that a program has just written, made before it
// tells its user that the file is good: the file, opened again through the
// engine entry, walked whole as it lies on disk.
//
// Offers: CheckOpenTable. Needs: the engine's state of an open declared
// file, the storage layer's integrity walk, the record kinds.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/declared.h"

namespace vantrose {

// Walks the whole page tree of the table that `file` has open through the
// engine entry: every page through the checks made on
// every read and through the integrity walk (levels, key order, each
// child's first key against its entry, zones), counting the table's data
// records and each key's entries on the way. Answers what was found first,
// or an empty text when the walk found nothing, the table holds `records`
// data records and each key that is not an INDEX holds one entry per record
// (at most one for an OPT key). A file that is not open is a finding too.
// Changes neither the file nor the error state.
std::string CheckOpenTable(const DeclaredFile& file, uint32_t records);

}  // namespace vantrose
