/*
 * Builds RecordNode objects and orders their keys. Each factory allocates one raw block of
 * sizeof(RecordNode) plus the record length and constructs the node in it, so the record bytes sit
 * right after the node. RecordNodeDeleter runs the destructor and frees that same block, so a node
 * must come from these factories and be freed only through RecordNodePtr or the deleter.
 */
#include "engine/storage/record_node.h"

#include <algorithm>
#include <new>

#include "engine/storage/corruption.h"

namespace vantrose {

namespace {

static_assert(sizeof(RecordNode) % alignof(RecordNode) == 0);
}  // namespace

int CompareKeys(KeyBytes a, KeyBytes b) {
  const size_t common = std::min(a.size(), b.size());
  if (common != 0) {
    // Bytes are compared as unsigned by memcmp; the size check above skips the call when either
    // key is empty.
    const int order = std::memcmp(a.data(), b.data(), common);
    if (order != 0) return order;
  }
  // Equal common prefix: the shorter key sorts first, e.g. {1,2} against {1,2,3} gives 2 - 3 = -1.
  return int(a.size()) - int(b.size());
}

void RecordNodeDeleter::operator()(RecordNode* node) const {
  if (node == nullptr) return;
  node->~RecordNode();
  ::operator delete(node);
}

RecordNodePtr RecordNode::ForOverwrite(uint32_t key_length, uint32_t data_length) {
  const uint64_t total = uint64_t(key_length) + data_length;
  // Checked in 64 bits before the uint16_t casts below, which would otherwise wrap; a report
  // unwinds before anything is allocated.
  if (total > kMaxTotalLength) ReportCorruption(CHECK_RECORD_TOO_LONG);
  void* memory = ::operator new(sizeof(RecordNode) + total);
  return RecordNodePtr(new (memory) RecordNode(uint16_t(total), uint16_t(key_length)));
}

RecordNodePtr RecordNode::New(uint32_t key_length, uint32_t data_length) {
  RecordNodePtr node = ForOverwrite(key_length, data_length);
  // Zeroes key and data bytes alike.
  std::memset(node->bytes(), 0, node->total_length());
  return node;
}

RecordNodePtr RecordNode::FromBytes(KeyBytes key, std::span<const uint8_t> data) {
  if (uint64_t(key.size()) + data.size() > kMaxTotalLength) ReportCorruption(CHECK_RECORD_TOO_LONG);
  void* memory = ::operator new(sizeof(RecordNode) + key.size() + data.size());
  RecordNodePtr node(new (memory) RecordNode(uint16_t(key.size() + data.size()), uint16_t(key.size())));
  if (!key.empty()) std::memcpy(node->bytes(), key.data(), key.size());
  if (!data.empty()) std::memcpy(node->bytes() + key.size(), data.data(), data.size());
  return node;
}

// FromBytes with its default empty data, so the copy's length equals its key length.
RecordNodePtr RecordNode::KeyCopy(const RecordNode& node) { return FromBytes(node.key()); }

RecordNodePtr RecordNode::FullCopy(const RecordNode& node) {
  RecordNodePtr copy = FromBytes(node.key(), node.data());
  // Only child_page is carried over; the link fields keep their defaults, so the copy is unlinked.
  copy->child_page = node.child_page;
  return copy;
}

}  // namespace vantrose
