// The declared-file list: the caller's record of its declared files that
// have an engine state, with the access mode of each one's last successful
// OPEN or SHARE. The engine tells it of every state it creates, opens and
// discards; at program end every file still open is closed with CLOSE, the
// most recently opened first. It also keeps each listed file's transaction
// logging value (below).
//
// Not to be confused with the engine's OpenFileRegistry
// (engine/front/open_file_registry.h), which holds the open physical files:
// several declared files may name one physical file.
#pragma once

#include <cstdint>

namespace vantrose {

struct DeclaredFile;

// Adds the file with mode 0 (the engine calls this when it creates a state).
void RegisterDeclaredFile(DeclaredFile* file);
// Records the access mode of a successful OPEN or SHARE and makes the file
// the most recently opened one.
void UpdateDeclaredFileMode(DeclaredFile* file, uint32_t mode);
// Removes the file (the engine calls this when it discards a state).
void ForgetDeclaredFile(DeclaredFile* file);
// True when the file is in the list.
bool IsDeclaredFileRegistered(const DeclaredFile* file);
// Transaction logging. A program that logs the changes of its files
// installs a logger; the engine hands it, per open declared file, the value
// a program sets through the engine (a negative value stops the logging of
// that file). The list keeps the value while the file is listed and answers
// it; a file it forgets (its engine state discarded, at CLOSE for one) no
// longer logs. Without a logger the values are only kept.
using TransactionLogger = bool (*)(DeclaredFile& file, int32_t value);  // false: refused
// Installs `logger` (null: none) and answers the one it replaces.
TransactionLogger SetTransactionLogger(TransactionLogger logger);
// Hands `value` to the logger for `file` and keeps it. Answers 0, or
// ERR_CANNOT_LOG (48) when the file is not listed or the logger refuses;
// the kept value is then the one before.
int32_t SetTransactionLogging(DeclaredFile* file, int32_t value);
// The value kept for `file`: 0 when none was set or the file is not listed.
int32_t TransactionLogging(const DeclaredFile* file);

// CLOSE (operation 7) through each file's entry for every file still open
// (its mode recorded by UpdateDeclaredFileMode and not forgotten since), the
// most recently opened first. A file whose CLOSE fails is not tried again.
void CloseAllDeclaredFiles();

}  // namespace vantrose
