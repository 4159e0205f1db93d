/*
 * Tells whether two declared names lead to the same physical file: it trims each name, resolves
 * its file part to a full path and lets the current file system compare the two paths.
 */
#include "app/same_file.h"

#include <string>

#include "engine/front/path_names.h"
#include "platform/file_system.h"

namespace vantrose {
namespace {

bool ResolveFilePart(std::string_view name, std::string* path) {
  const size_t first = name.find_first_not_of(' ');
  // An empty or all-blank name never matches anything.
  if (first == std::string_view::npos) return false;
  // Trims both ends: "  a.crz  " becomes "a.crz".
  name = name.substr(first, name.find_last_not_of(' ') - first + 1);
  // Only the file part of the split name is resolved, with kDefaultExtension.
  const TableName split = SplitTableName(name);
  return ResolveFullPath(split.file, kDefaultExtension, false, path) == 0;
}

}  // namespace

bool NamesOnePhysicalFile(std::string_view a, std::string_view b) {
  std::string path_a, path_b;
  // If either name fails to resolve, the answer is false.
  if (!ResolveFilePart(a, &path_a) || !ResolveFilePart(b, &path_b)) return false;
  return SameFile(CurrentFileSystem(), path_a, path_b);
}

}  // namespace vantrose
