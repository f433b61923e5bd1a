// What a piece of a test prints on standard output or standard error, as text. The capture ends
// with its scope, also when a failed assertion left the scope early: the stream goes back where it
// went, and the next capture in the same process can begin.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

enum class Stream { kOut, kErr };

class CapturedOutput {
 public:
  explicit CapturedOutput(Stream stream = Stream::kOut) : stream_(stream) {
    if (stream_ == Stream::kOut) {
      testing::internal::CaptureStdout();
    } else {
      testing::internal::CaptureStderr();
    }
  }
  ~CapturedOutput() { Take(); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  // Ends the capture (C streams flushed) and returns what the stream received; empty once taken.
  std::string Take() {
    if (!capturing_) return "";
    capturing_ = false;
    return stream_ == Stream::kOut ? testing::internal::GetCapturedStdout()
                                   : testing::internal::GetCapturedStderr();
  }

 private:
  Stream stream_;
  bool capturing_ = true;
};

// What `body()` prints on standard output (standard error).
template <typename Body>
std::string StdoutOf(Body&& body) {
  CapturedOutput captured(Stream::kOut);
  body();
  return captured.Take();
}
template <typename Body>
std::string StderrOf(Body&& body) {
  CapturedOutput captured(Stream::kErr);
  body();
  return captured.Take();
}

}  // namespace test_support
