/*
 * Keeps each thread's last operating-system error number and last open refusal, and turns an error
 * number into words for a user. The setters and getters touch only thread-local state, so a
 * failure recorded on one thread never overwrites what another thread reads back.
 */
#include "platform/os_error.h"

namespace vantrose {
namespace {
// Both start at 0 and kNone on every thread, until a failure on that thread records otherwise.
thread_local int32_t g_last_error = 0;
thread_local OpenRefusal g_last_refusal = OpenRefusal::kNone;

struct Description {
  int32_t number;
  std::string_view words;
};

// Searched front to back by OsErrorDescription, so a number listed twice would only ever show its
// first words.
constexpr Description kDescriptions[] = {
    {OS_ERROR_FILE_NOT_FOUND, "The file does not exist."},
    {OS_ERROR_PATH_NOT_FOUND, "A folder on the path does not exist."},
    {OS_ERROR_TOO_MANY_OPEN_FILES, "Too many files are open at once."},
    {OS_ERROR_ACCESS_DENIED, "The system does not allow this access to the file."},
    {OS_ERROR_INVALID_HANDLE, "The file was no longer open."},
    {OS_ERROR_NOT_ENOUGH_MEMORY, "There is not enough memory."},
    {OS_ERROR_GEN_FAILURE, "The system could not carry out the operation."},
    {OS_ERROR_SHARING_VIOLATION, "Another program has the file open in a way that does not allow this."},
    {OS_ERROR_LOCK_VIOLATION, "Another program has locked a part of the file."},
    {OS_ERROR_HANDLE_EOF, "The file ended before all of it could be read."},
    {OS_ERROR_FILE_EXISTS, "A file of that name exists already."},
    {OS_ERROR_INVALID_PARAMETER, "The system refused a value it was given."},
    {OS_ERROR_DISK_FULL, "The disk is full."},
    {OS_ERROR_INVALID_NAME, "The file name is not valid."},
    {OS_ERROR_BAD_PATHNAME, "The path cannot be followed (too many links)."},
    {OS_ERROR_BUSY, "The file or its device is busy."},
    {OS_ERROR_FILE_TOO_LARGE, "The file would grow beyond the largest size the system allows."},
    {OS_ERROR_IO_DEVICE, "The disk could not be read or written (a device error)."},
};
}  // namespace

std::string_view OsErrorDescription(int32_t number) {
  for (const Description& description : kDescriptions) {
    if (description.number == number) return description.words;
  }
  // An unlisted number answers an empty view, which callers can tell apart from every listed text
  // because none of them is empty.
  return {};
}

int32_t LastOsErrorNumber() { return g_last_error; }
void SetLastOsErrorNumber(int32_t number) { g_last_error = number; }

OpenRefusal LastOpenRefusal() { return g_last_refusal; }
void SetLastOpenRefusal(OpenRefusal refusal) { g_last_refusal = refusal; }

}  // namespace vantrose
