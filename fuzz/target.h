#pragma once
// One fuzz target: a function taking any bytes, which must neither crash,
// leak nor hang on any of them. The same source builds two ways:
//
//   QUARN_FUZZ_TARGET(formula) { ... data, size ... return 0; }
//
// is libFuzzer's entry point when QUARN_FUZZ_LIBFUZZER is defined (one
// executable per target, scripts/fuzz), and otherwise a function of its own
// that the replay executable finds by the target's name and runs on every
// kept input (fuzz/replay_main.cpp).

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quarn_fuzz {

using Target = int (*)(const std::uint8_t* data, std::size_t size);

// Adds a target to the replay's list; always true.
bool enrol(const char* name, Target target);

// The input as text.
inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input split at its first NUL byte: the text before it and the one
// after it (empty when there is none). Targets that read two parts take
// them this way; a NUL never belongs to the XML or JSON text they read.
struct Halves {
  std::string_view first;
  std::string_view second;
};
inline Halves halves(std::string_view input) {
  const std::size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return {input, {}};
  return {input.substr(0, nul), input.substr(nul + 1)};
}

}  // namespace quarn_fuzz

#if defined(QUARN_FUZZ_LIBFUZZER)
#define QUARN_FUZZ_TARGET(name) extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
#else
#define QUARN_FUZZ_TARGET(name)                                                                      \
  namespace quarn_fuzz::name##_target {                                                              \
  int run(const std::uint8_t* data, std::size_t size);                                               \
  [[maybe_unused]] const bool enrolled = ::quarn_fuzz::enrol(#name, &run);                           \
  }                                                                                                  \
  int quarn_fuzz::name##_target::run(const std::uint8_t* data, std::size_t size)
#endif
