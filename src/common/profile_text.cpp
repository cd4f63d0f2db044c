// The INI text parser and editor that keeps every byte it does not change.
#include "common/profile_text.h"

#include "common/text_codec.h"

namespace quilmo {
namespace {

std::string Utf8ToUtf16Bytes(std::string_view utf8, bool big_endian) {
  std::string out;
  for (const char16_t unit : Utf8ToUtf16(utf8)) {
    const char lo = static_cast<char>(unit & 0xFF);
    const char hi = static_cast<char>(unit >> 8);
    out.push_back(big_endian ? hi : lo);
    out.push_back(big_endian ? lo : hi);
  }
  return out;
}

// Cuts UTF-8 text after `max_units` UTF-16 code units, never inside a character.
std::string CutToUtf16Units(std::string_view utf8, size_t max_units) {
  size_t units = 0;
  size_t pos = 0;
  while (pos < utf8.size()) {
    const auto b = static_cast<unsigned char>(utf8[pos]);
    const size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    const size_t need = len == 4 ? 2 : 1;
    if (units + need > max_units) break;
    units += need;
    pos += len;
  }
  return std::string(utf8.substr(0, std::min(pos, utf8.size())));
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string_view Unquote(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

}  // namespace

ProfileText::ProfileText(std::string bytes, const CodePage& code_page) : code_page_(&code_page) {
  std::string text;
  if (bytes.starts_with("\xFF\xFE")) {
    encoding_ = Encoding::kUtf16Le;
    text = Utf16ToUtf8(std::string_view(bytes).substr(2), /*big_endian=*/false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding_ = Encoding::kUtf16Be;
    text = Utf16ToUtf8(std::string_view(bytes).substr(2), /*big_endian=*/true);
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding_ = Encoding::kUtf8Bom;
    text = bytes.substr(3);
  } else {
    // Without byte-order mark, text that is valid UTF-8 and not plain ASCII was written as
    // UTF-8 (editors save so by default); other text is in the system code page.
    if (!IsAscii(bytes) && IsValidUtf8(bytes)) encoding_ = Encoding::kUtf8;
    text = std::move(bytes);
  }
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines_.push_back({text.substr(pos), ""});
      break;
    }
    const size_t ending_len =
        (text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1;
    lines_.push_back({text.substr(pos, end - pos), text.substr(end, ending_len)});
    pos = end + ending_len;
  }
  // Lines this object adds end like the file's first line.
  for (const auto& line : lines_) {
    if (!line.ending.empty()) {
      newline_ = line.ending;
      break;
    }
  }
  Parse();
}

void ProfileText::Parse() {
  sections_.clear();
  first_section_.clear();
  std::string decoded;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = lines_[i].text;
    if (encoding_ == Encoding::kBytes && !IsAscii(line)) {
      decoded = code_page_->to_utf8(line);
      line = decoded;
    }
    const std::string_view t = TrimControl(line);
    if (t.empty() || t.front() == ';') continue;
    if (t.front() == '[') {
      // The name reaches to the last "]"; a line with none is an ordinary line of the
      // section before it.
      if (const size_t close = t.rfind(']'); close != std::string_view::npos) {
        const std::string name(TrimControl(t.substr(1, close - 1)));
        Section section{name, FoldCase(name), i, {}};
        first_section_.try_emplace(section.folded_name, sections_.size());
        sections_.push_back(std::move(section));
        continue;
      }
    }
    if (sections_.empty()) continue;
    // A line without "=" is a key with an empty value.
    sections_.back().entries.push_back({FoldCase(TrimControl(t.substr(0, t.find('=')))), i});
  }
}

const ProfileText::Section* ProfileText::FindSection(std::string_view section) const {
  const auto it = first_section_.find(FoldCase(TrimControl(section)));
  return it == first_section_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::string> ProfileText::Read(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const std::string folded_key = FoldCase(TrimControl(key));
  for (const auto& e : s->entries) {
    if (e.folded_key != folded_key) continue;
    const std::string decoded = encoding_ == Encoding::kBytes
                                    ? code_page_->to_utf8(lines_[e.line].text)
                                    : lines_[e.line].text;
    const std::string_view t = TrimControl(decoded);
    const size_t eq = t.find('=');
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : Unquote(TrimControl(t.substr(eq + 1)));
    return CutToUtf16Units(value, kMaxProfileValue);
  }
  return std::nullopt;
}

std::vector<std::string> ProfileText::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& s : sections_) {
    if (!s.name.empty()) names.push_back(s.name);  // "[]" opens no named section
  }
  return names;
}

void ProfileText::Write(std::string_view section, std::string_view key, std::string_view value) {
  // New text takes the code page of the file's other lines.
  std::string file_bytes;
  if (encoding_ == Encoding::kBytes) file_bytes = Bytes();
  auto encode = [&](std::string_view utf8) {
    return encoding_ == Encoding::kBytes ? code_page_->from_utf8_like(utf8, file_bytes)
                                         : std::string(utf8);
  };
  const std::string encoded_value = encode(value);
  const std::string key_line = encode(TrimControl(key)) + "=" + encoded_value;
  auto ensure_ended = [&](size_t index) {
    if (lines_[index].ending.empty()) lines_[index].ending = newline_;
  };

  if (const Section* s = FindSection(section)) {
    const std::string folded_key = FoldCase(TrimControl(key));
    for (const auto& e : s->entries) {
      if (e.folded_key == folded_key) {
        // The key keeps its spelling and bytes; only the value changes. Same key, same
        // line: the index stays valid.
        std::string& text = lines_[e.line].text;
        text = std::string(TrimControl(std::string_view(text).substr(0, text.find('=')))) + "=" +
               encoded_value;
        return;
      }
    }
    // Append after the section's last line that is not blank.
    const size_t section_index = static_cast<size_t>(s - sections_.data());
    const size_t end = section_index + 1 < sections_.size()
                           ? sections_[section_index + 1].header_line
                           : lines_.size();
    size_t after = s->header_line;
    for (size_t i = s->header_line + 1; i < end; ++i) {
      if (!TrimControl(lines_[i].text).empty()) after = i;
    }
    ensure_ended(after);
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(after + 1),
                  Line{key_line, newline_});
    Parse();
    return;
  }

  if (!lines_.empty()) ensure_ended(lines_.size() - 1);
  lines_.push_back({encode("[" + std::string(TrimControl(section)) + "]"), newline_});
  lines_.push_back({key_line, newline_});
  Parse();
}

std::string ProfileText::Bytes() const {
  std::string text;
  for (const auto& line : lines_) {
    text += line.text;
    text += line.ending;
  }
  switch (encoding_) {
    case Encoding::kUtf16Le:
      return "\xFF\xFE" + Utf8ToUtf16Bytes(text, /*big_endian=*/false);
    case Encoding::kUtf16Be:
      return "\xFE\xFF" + Utf8ToUtf16Bytes(text, /*big_endian=*/true);
    case Encoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + text;
    case Encoding::kUtf8:
    case Encoding::kBytes:
      return text;
  }
  return text;
}

}  // namespace quilmo
