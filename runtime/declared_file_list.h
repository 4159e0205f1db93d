// The declared-file list: the caller's record of its declared files that
// have an engine state, with the access mode of each one's last successful
// OPEN or SHARE. The engine tells it of every state it creates, opens and
// discards; at program end every file still open is closed with CLOSE, the
// most recently opened first.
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
// CLOSE (operation 7) through each file's entry for every file still open
// (its mode recorded by UpdateDeclaredFileMode and not forgotten since), the
// most recently opened first. A file whose CLOSE fails is not tried again.
void CloseAllDeclaredFiles();

}  // namespace vantrose
