/*
 * Holds the sorter's run bytes in one vector until an append would pass kMemoryStage. It then
 * moves them to a temporary file and reuses the vector as a write buffer. Append, Overwrite and
 * ReadAt each find a byte by comparing its offset with size_ - buffer_.size(), the first offset
 * still held in memory. The first failure stays in error_, and later writes do nothing.
 */
#include "engine/table/run_file.h"

#include <algorithm>
#include <cstring>

#include "platform/invariant.h"

namespace vantrose {

RunFile::RunFile(TempFileFactory& temp_files) : temp_files_(temp_files) {
  // The vector never grows past kMemoryStage before being flushed, so reserving it once keeps it
  // from reallocating.
  buffer_.reserve(kMemoryStage);
}

RunFile::~RunFile() = default;

void RunFile::Append(const void* data, size_t size) {
  if (error_ != 0 || size == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (file_ == nullptr) {
    // With 16000 bytes held, a 384-byte append still fits (16384); a 385-byte one moves everything
    // to disk first.
    if (size_ + size <= kMemoryStage) {
      buffer_.insert(buffer_.end(), bytes, bytes + size);
      size_ += size;
      return;
    }
    MoveToDisk();
    if (error_ != 0) return;
  }
  while (size > 0) {
    // Fills the write buffer to at most kMemoryStage. A full buffer is written at size_ -
    // kMemoryStage and emptied.
    const size_t take = std::min(size, kMemoryStage - buffer_.size());
    buffer_.insert(buffer_.end(), bytes, bytes + take);
    bytes += take;
    size -= take;
    size_ += take;
    if (buffer_.size() == kMemoryStage) FlushWriteBuffer();
  }
}

void RunFile::Overwrite(uint64_t offset, const void* data, size_t size) {
  VANTROSE_CHECK(offset <= size_ && size <= size_ - offset);
  if (error_ != 0 || size == 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  // The buffer holds the bytes from `buffered` on: the memory stage (all of
  // them) or the write buffer (those not yet written).
  const uint64_t buffered = size_ - buffer_.size();
  // The range may start in the file and end in the buffer, so the file part is written directly
  // and the rest copied. In the memory stage buffered is 0, so everything is copied.
  if (offset < buffered) {
    const size_t in_file = static_cast<size_t>(std::min<uint64_t>(size, buffered - offset));
    WriteToFile(offset, bytes, in_file);
    offset += in_file;
    bytes += in_file;
    size -= in_file;
  }
  if (size != 0) std::memcpy(buffer_.data() + (offset - buffered), bytes, size);
}

int32_t RunFile::ReadAt(uint64_t offset, void* data, size_t size) {
  if (error_ != 0) return error_;
  if (offset > size_ || size > size_ - offset) return OS_ERROR_HANDLE_EOF;
  if (size == 0) return 0;
  if (file_ == nullptr) {
    std::memcpy(data, buffer_.data() + offset, size);
    return 0;
  }
  // Flushing first makes the file hold every appended byte before it is read.
  FlushWriteBuffer();
  if (error_ == 0) error_ = file_->ReadAt(offset, data, size);
  return error_;
}

void RunFile::MoveToDisk() {
  error_ = temp_files_.Create(&file_);
  if (error_ != 0) return;
  // The memory stage becomes the start of the file; its buffer is kept as
  // the write buffer, now empty.
  FlushWriteBuffer();
}

void RunFile::FlushWriteBuffer() {
  if (buffer_.empty()) return;
  // The buffer's first byte belongs at size_ - buffer_.size(), which is 0 when called from
  // MoveToDisk.
  WriteToFile(size_ - buffer_.size(), buffer_.data(), buffer_.size());
  buffer_.clear();
}

void RunFile::WriteToFile(uint64_t offset, const uint8_t* data, size_t size) {
  if (error_ != 0) return;
  error_ = file_->WriteAt(offset, data, size);
}

}  // namespace vantrose
