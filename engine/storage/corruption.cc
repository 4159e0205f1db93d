/*
 * Holds process-wide report state (the file named in messages, the operation mark, the caller's
 * message text and a report count) and routes each failed check or failed write to one of two
 * ends: while the mark is set it throws CorruptionUnwind for the engine entry to catch, otherwise
 * it ends the run with a fatal error.
 */
#include "engine/storage/corruption.h"

#include <string>

#include "platform/fatal_error.h"

namespace vantrose {
namespace {

std::string g_current_file;
bool g_in_operation = false;
std::string g_message_4101;
uint64_t g_reports = 0;

}  // namespace

void SetCorruptionFile(std::string_view name) { g_current_file.assign(name); }
void MarkEngineOperationInProgress() { g_in_operation = true; }
bool EngineOperationInProgress() { return g_in_operation; }
void ClearEngineOperationInProgress() { g_in_operation = false; }
void SetCorruptionMessageText(std::string_view text) {
  g_message_4101.assign(text.substr(0, 219));
}

uint64_t CorruptionReportCount() { return g_reports; }

void ReportCorruption(uint32_t check_code) {
  // Counted before either way out, so a reader comparing CorruptionReportCount sees the change
  // even when the report unwinds.
  ++g_reports;
  std::string text;
  if (!g_current_file.empty()) {
    // With no current file the text stays empty, and the unwind then carries the built-in driver
    // text instead.
    text = g_message_4101.empty() ? std::string("Possible data corruption in file") : g_message_4101;
  }
  if (g_in_operation) {
    throw CorruptionUnwind{check_code, text.empty() ? std::string("Vantrose File Driver Error") : text};
  }
  FatalRuntimeError(text + " (" + std::to_string(check_code) + ")");
}

void ReportWriteFailure(int32_t error) {
  if (g_in_operation) throw CorruptionUnwind{0, std::string(), error};
  FatalRuntimeError("A write of " + g_current_file + " failed (" + std::to_string(error) + ")");
}

}  // namespace vantrose
