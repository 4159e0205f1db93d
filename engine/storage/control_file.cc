#include "engine/storage/control_file.h"

#include <array>
#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/commit.h"
#include "engine/storage/corruption.h"
#include "engine/storage/file_store.h"
#include "engine/storage/page_tree.h"
#include "platform/clock.h"
#include "platform/error_codes.h"

namespace vantrose {
namespace {

constexpr size_t kIdentifierLength = 4;

std::array<uint8_t, kIdentifierLength> IdentifierKey(uint32_t identifier) {
  std::array<uint8_t, kIdentifierLength> key;
  StoreLE32(key.data(), identifier);
  return key;
}

// Opens the control file for reading, trying again while it answers 5 until
// the retry limit has passed. The number of tries is bounded too, so that a
// clock that stands still cannot keep the loop going.
int32_t OpenForDecision(FileStore& control, const std::string& path) {
  constexpr uint32_t kMaxTries = kControlFileRetryLimitMs / kControlFileRetryPauseMs + 1;
  const uint32_t start = ClockHundredths();
  int32_t result = OpenControlFile(control, path, kControlFileReadMode);
  for (uint32_t tries = 1; result == ERR_ACCESS_DENIED && tries < kMaxTries; ++tries) {
    if ((ClockHundredths() - start) * 10u >= kControlFileRetryLimitMs) break;
    WaitMilliseconds(kControlFileRetryPauseMs);
    result = OpenControlFile(control, path, kControlFileReadMode);
  }
  return result;
}

}  // namespace

int32_t ControlFilePathBeside(std::string_view data_file, std::string* path) {
  const size_t slash = data_file.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : data_file.substr(0, slash + 1);
  if (directory.size() + kControlFileName.size() > kMaxControlFilePath) return ERR_INVALID_FILENAME;
  path->assign(directory);
  path->append(kControlFileName);
  return 0;
}

int32_t TcfPathFor(const FileStore& store, std::string* path) {
  return ControlFilePathBeside(store.file.name(), path);
}

RecordNodePtr IdentifierRecord(uint32_t identifier) {
  const auto key = IdentifierKey(identifier);
  return RecordNode::FromBytes(KeyBytes(key.data(), key.size()));
}

bool HoldsIdentifier(FileStore& control, uint32_t identifier) {
  // A control file that was made but never committed holds nothing (and a
  // reader cannot make its root).
  if (StoreSync(control, /*wait=*/true) == 0 && control.header.change_count == 0) return false;
  const auto key = IdentifierKey(identifier);
  return FindExact(control, KeyBytes(key.data(), key.size())) != nullptr;
}

RecordNodePtr CoordinatorRecord(const Coordinator& coordinator) {
  std::vector<uint8_t> data(kIdentifierLength + coordinator.control_file.size() + 1, 0);
  StoreLE32(data.data(), coordinator.identifier);
  std::memcpy(data.data() + kIdentifierLength, coordinator.control_file.data(),
              coordinator.control_file.size());
  return RecordNode::FromBytes(KeyBytes(&kCoordinatorKey, 1), data);
}

bool FindCoordinator(FileStore& store, Coordinator* coordinator) {
  const RecordNode* record = FindExact(store, KeyBytes(&kCoordinatorKey, 1));
  if (record == nullptr) return false;
  const std::span<const uint8_t> data = record->data();
  if (data.size() < kIdentifierLength) ReportCorruption(CHECK_COORDINATOR_RECORD);
  coordinator->identifier = LoadLE32(data.data());
  const std::span<const uint8_t> name = data.subspan(kIdentifierLength);
  const uint8_t* end = static_cast<const uint8_t*>(std::memchr(name.data(), 0, name.size()));
  coordinator->control_file.assign(reinterpret_cast<const char*>(name.data()),
                                   end != nullptr ? size_t(end - name.data()) : name.size());
  return true;
}

int32_t OpenControlFile(FileStore& control, const std::string& path, uint32_t mode) {
  control.control_file = true;
  return StoreOpen(control, path, mode, "");
}

int32_t TcfDecide(FileStore& store, bool* roll_back) {
  *roll_back = false;
  Coordinator coordinator;
  if (!FindCoordinator(store, &coordinator)) return 0;  // a commit of this file alone
  std::string path = coordinator.control_file;
  if (path == kOwnDirectoryMarker) {
    if (int32_t rc = TcfPathFor(store, &path); rc != 0) return rc;
  }
  FileStore control;
  int32_t opened = OpenForDecision(control, path);
  if (opened == ERR_INVALID_DATA_FILE) {
    // A header that reads short or wrong may be a read that went wrong (a
    // failing disk, controller or driver), not what the file holds: rolling
    // back on it would drop a transaction that was decided. The same answer
    // twice is what the file holds.
    opened = OpenForDecision(control, path);
  }
  if (opened == ERR_ACCESS_DENIED) return opened;
  if (opened != 0) {
    // Without its control file the transaction cannot have reached its
    // moment of decision in a file that anyone can read.
    *roll_back = true;
    return 0;
  }
  *roll_back = HoldsIdentifier(control, coordinator.identifier);
  StoreClose(control);
  return 0;
}

}  // namespace vantrose
