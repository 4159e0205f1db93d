// Ground shared by the fuzz harnesses: each harness is one function,
// LLVMFuzzerTestOneInput, that takes any bytes and must end without a crash,
// a hang, an overrun or an allocation sized by the bytes. The same function
// is linked either with the coverage-guided fuzzer (VANTROSE_FUZZ builds)
// or with replay_main.cc, which runs the stored inputs of
// tests/data/fuzz/<harness>/ (seeds and every input a finding left behind)
// as an ordinary test of both builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/storage/corruption.h"
#include "tests/support/files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vantrose::fuzz {

// The owner text the encrypted seeds were written with, so that the
// fuzzer reaches past the cipher.
inline constexpr const char* kSeedOwner = "Tr0ub4dor";

// A scratch directory for the whole run of one harness process.
inline testing::ScratchDir& Scratch() {
  static testing::ScratchDir dir;
  return dir;
}

// Writes the input as the whole of a file in the scratch directory.
inline std::string InputFile(const uint8_t* data, size_t size, const std::string& name) {
  const std::string path = Scratch().File(name);
  testing::WriteBytes(path, std::vector<uint8_t>(data, data + size));
  return path;
}

// Runs `action` as an engine operation runs: a corruption report unwinds to
// here and is an answer like any other, never a crash.
template <typename Action>
void ReportsUnwind(Action&& action) {
  MarkEngineOperationInProgress();
  try {
    action();
  } catch (const CorruptionUnwind&) {
  }
}

}  // namespace vantrose::fuzz
