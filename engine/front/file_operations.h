// COPY, RENAME and REMOVE of files and tables.
//
// COPY and RENAME take a target name. Without "\!" in the target or in the
// source's declared name they work on the whole file; otherwise (or when the
// whole-file attempt fails) on one table, copied record by record into the
// target file under a new table number with its record numbers moved past
// the target's counter. REMOVE deletes a table, and the file with its last
// table.
//
// Whatever fails, the source and the target stay as they were: a whole-file
// copy goes through a temporary file beside the destination that is renamed
// over it only when complete and flushed; a table copy opens the source
// before it touches the target and abandons every uncommitted change on
// failure, and never leaves behind a target file that it created.
//
// A file that a copy makes holds what its source holds: it is made with the
// source file's permission bits (masked by the umask, as any copy's are),
// so it is never more readable than the source; a file that a table copy
// adds a table to keeps its own.
#pragma once

#include <cstdint>
#include <string>

#include "engine/table/operation_context.h"

namespace vantrose {

// Copies the file `from` to `to` (replacing it) through a temporary file in
// the destination's directory, made with the permissions of `from`. Opens
// `from` for reading while allowing others to read and write, so that a
// file another program holds open, even denying writers, can be copied.
// The written copy is read back and compared with the source read again
// before it takes the destination's name: a difference (a read or write
// that went astray, or a source that changed while it was copied) answers
// ERR_FILE_SYSTEM and leaves the destination as it was. Answers 0 or an
// error number.
int32_t CopyWholeFile(const std::string& from, const std::string& to);

int32_t CopyOperation(OperationContext& context);
int32_t RenameOperation(OperationContext& context);
int32_t RemoveOperation(OperationContext& context);

}  // namespace vantrose
