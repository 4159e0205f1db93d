// The process-wide error state that every file operation leaves behind, the
// message texts of the error codes, and the posting rules. The codes
// themselves are listed in platform/error_codes.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error_codes.h"  // the error codes (ERR_) that are posted here

namespace vantrose {

struct DeclaredFile;

// The text registered for a code, or empty when the code has none.
std::string_view MessageText(int32_t code);

// The operating system's last error number, as the engine's file layer last
// recorded it (Windows numbering, see platform/os_error.h).
int32_t LastOsError();

struct ErrorState {
  int32_t code = 0;                 // ERRORCODE
  std::string text;                 // ERROR: 80 characters, blank-padded
  std::string file_error_code;      // 81 characters, blank-padded
  std::string file_error_message;   // 255 characters, blank-padded
  const DeclaredFile* file = nullptr;
};

// The process-wide error state.
ErrorState& Errors();

// Posts code c: 0 becomes 300 + LastOsError(); a code without a text reads
// "Unknown Error Posted : c"; leading blanks dropped, at most 79 characters.
// The file of the error becomes none.
void PostError(int32_t code);
// Posts code c and records `file` as the file of the error.
void PostFileError(int32_t code, const DeclaredFile* file);
// Code 0, blank texts, no file.
void ClearError();
// The file-error pair that the engine sets before it posts 90.
void SetFileErrorPair(std::string_view code_text, std::string_view message);

// The error text of ERRORCODE without its padding.
std::string ErrorText();

}  // namespace vantrose
