// The profile-file reader and writer: any file reads without harm, and a write followed by a
// read returns the value written while every other line stays as it was.
#include <cstdint>
#include <string>
#include <vector>

#include "common/text_codec.h"
#include "fuzz_check.h"
#include "platform/codepage.h"
#include "platform/profile_file.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find('\n', pos);
    const size_t next = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

// A printable ASCII value without blanks at its ends and without enclosing quotes.
std::string ValueFrom(std::string_view bytes) {
  std::string value;
  for (const char c : bytes.substr(0, 64)) {
    if (c >= 0x21 && c <= 0x7E) value.push_back(c);
  }
  while (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
         value.back() == value.front()) {
    value.pop_back();  // a value in enclosing quotes would read back without them
  }
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quilmo;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  ProfileText text(bytes, platform::SystemCodePage());
  for (const auto& section : text.SectionNames()) {
    for (const char* key : {"task", "lastexec", "intervall", "delaytype"}) {
      if (const auto v = text.Read(section, key)) FUZZ_CHECK(v->size() <= kMaxProfileValue * 4);
    }
  }
  const std::string before = text.Bytes();
  const size_t sections_before = text.SectionNames().size();
  const std::string value = ValueFrom(bytes);
  text.Write("Fuzz", "lastexec", value);
  FUZZ_CHECK(text.Read("fuzz", "LASTEXEC") == value);
  const std::string after = text.Bytes();
  FUZZ_CHECK(text.SectionNames().size() <= sections_before + 1);

  // The text keeps its lines up to date through writes: a further write gives what the same
  // write into the text read afresh gives.
  ProfileText written(text);
  ProfileText fresh(after, platform::SystemCodePage());
  written.Write("Fuzz", "lastexec", value + "x");
  fresh.Write("Fuzz", "lastexec", value + "x");
  FUZZ_CHECK(written.Bytes() == fresh.Bytes());

  // The change is local: at most one line replaced, or at most two lines added. 8-bit files
  // are compared byte for byte; a UTF-16 file as text, so that it counts lines, not bytes.
  const bool utf16 = before.starts_with("\xFF\xFE") || before.starts_with("\xFE\xFF");
  const auto a = Lines(utf16 ? platform::DecodeTextBytes(before) : before);
  const auto b = Lines(utf16 ? platform::DecodeTextBytes(after) : after);
  size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  FUZZ_CHECK(a.size() - prefix - suffix <= 1);
  FUZZ_CHECK(b.size() - prefix - suffix <= 3);
  return 0;
}
