// The INI text parser and editor that keeps every byte it does not change.
#include "common/profile_text.h"

#include <algorithm>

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

// FNV-1a of a folded key, to find it among a section's keys.
uint32_t KeyHash(std::string_view folded_key) {
  uint32_t hash = 2166136261u;
  for (const char c : folded_key) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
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
  if (bytes.starts_with("\xFF\xFE")) {
    encoding_ = Encoding::kUtf16Le;
    text_ = Utf16ToUtf8(std::string_view(bytes).substr(2), /*big_endian=*/false);
  } else if (bytes.starts_with("\xFE\xFF")) {
    encoding_ = Encoding::kUtf16Be;
    text_ = Utf16ToUtf8(std::string_view(bytes).substr(2), /*big_endian=*/true);
  } else if (bytes.starts_with("\xEF\xBB\xBF")) {
    encoding_ = Encoding::kUtf8Bom;
    text_ = bytes.substr(3);
  } else {
    // Without byte-order mark, text that is valid UTF-8 and not plain ASCII was written as
    // UTF-8 (editors save so by default); other text is in the system code page.
    if (!IsAscii(bytes) && IsValidUtf8(bytes)) encoding_ = Encoding::kUtf8;
    text_ = std::move(bytes);
  }
  Split();
  // Lines this object adds end like the file's first line.
  for (const auto& line : lines_) {
    if (line.ending != 0) {
      newline_ = text_.substr(line.begin + line.length, line.ending);
      break;
    }
  }
  Parse();
}

void ProfileText::Split() {
  lines_.clear();
  // About one line per line end, and one without.
  lines_.reserve(static_cast<size_t>(std::max(std::count(text_.begin(), text_.end(), '\n'),
                                              std::count(text_.begin(), text_.end(), '\r'))) +
                 1);
  size_t pos = 0;
  while (pos < text_.size()) {
    const size_t end = text_.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      lines_.push_back({pos, text_.size() - pos, 0});
      break;
    }
    const size_t ending =
        (text_[end] == '\r' && end + 1 < text_.size() && text_[end + 1] == '\n') ? 2 : 1;
    lines_.push_back({pos, end - pos, ending});
    pos = end + ending;
  }
}

void ProfileText::Parse() {
  sections_.clear();
  entries_.clear();
  first_section_.clear();
  size_t headers = 0;
  for (const Line& line : lines_) {
    headers += line.length > 0 && text_[line.begin] == '[' ? 1 : 0;
  }
  sections_.reserve(headers);
  first_section_.reserve(headers);
  entries_.reserve(lines_.size() - headers);
  std::string decoded;
  for (size_t i = 0; i < lines_.size(); ++i) {
    std::string_view line = LineText(i);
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
        Section section{name, FoldCase(name), i, entries_.size(), 0};
        first_section_.try_emplace(section.folded_name, sections_.size());
        sections_.push_back(std::move(section));
        continue;
      }
    }
    if (sections_.empty()) continue;
    // A line without "=" is a key with an empty value.
    entries_.push_back({static_cast<uint32_t>(i), KeyHash(KeyOf(t))});
    ++sections_.back().entry_count;
  }
}

void ProfileText::InsertAndParse(size_t pos, const std::string& bytes) {
  text_.insert(pos, bytes);
  Split();
  Parse();
}

const ProfileText::Section* ProfileText::FindSection(std::string_view section) const {
  const auto it = first_section_.find(FoldCase(TrimControl(section)));
  return it == first_section_.end() ? nullptr : &sections_[it->second];
}

std::string ProfileText::KeyOf(std::string_view decoded_line) {
  const std::string_view t = TrimControl(decoded_line);
  return FoldCase(TrimControl(t.substr(0, t.find('='))));
}

std::string_view ProfileText::DecodedLine(size_t line, std::string& storage) const {
  // UTF-8 text, and ASCII in any code page, is its own UTF-8: no copy is made.
  const std::string_view text = LineText(line);
  if (encoding_ != Encoding::kBytes || IsAscii(text)) return text;
  storage = code_page_->to_utf8(text);
  return storage;
}

const ProfileText::Entry* ProfileText::FindKey(const Section& s,
                                               std::string_view folded_key) const {
  const uint32_t hash = KeyHash(folded_key);
  std::string storage;
  for (size_t k = s.first_entry; k < s.first_entry + s.entry_count; ++k) {
    const Entry& e = entries_[k];
    if (e.key_hash == hash && KeyOf(DecodedLine(e.line, storage)) == folded_key) return &e;
  }
  return nullptr;
}

std::optional<std::string> ProfileText::Read(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  if (s == nullptr) return std::nullopt;
  const Entry* e = FindKey(*s, FoldCase(TrimControl(key)));
  if (e == nullptr) return std::nullopt;
  std::string storage;
  const std::string_view t = TrimControl(DecodedLine(e->line, storage));
  const size_t eq = t.find('=');
  const std::string_view value =
      eq == std::string_view::npos ? std::string_view() : Unquote(TrimControl(t.substr(eq + 1)));
  return CutToUtf16Units(value, kMaxProfileValue);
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
  // New text takes the code page of the file's other lines. ASCII reads the same in every
  // code page, so only other text needs the file's bytes to choose it.
  std::string file_bytes;
  if (encoding_ == Encoding::kBytes && !(IsAscii(section) && IsAscii(key) && IsAscii(value))) {
    file_bytes = text_;
  }
  auto encode = [&](std::string_view utf8) {
    return encoding_ == Encoding::kBytes ? code_page_->from_utf8_like(utf8, file_bytes)
                                         : std::string(utf8);
  };
  const std::string encoded_value = encode(value);
  const std::string key_line = encode(TrimControl(key)) + "=" + encoded_value;
  // Where a line ends, with its line end; a new line after a last line without one needs one.
  auto after_line = [&](size_t index) {
    return lines_[index].begin + lines_[index].length + lines_[index].ending;
  };
  auto ended = [&](size_t index) { return lines_[index].ending != 0 ? "" : newline_; };

  if (const Section* s = FindSection(section)) {
    if (const Entry* e = FindKey(*s, FoldCase(TrimControl(key)))) {
      // The key keeps its spelling and bytes; only the value changes, in place. Same key,
      // same line: the index stays valid, and the lines after it move by the difference.
      Line& line = lines_[e->line];
      const std::string_view old_text = LineText(e->line);
      const std::string text =
          std::string(TrimControl(old_text.substr(0, old_text.find('=')))) + "=" + encoded_value;
      text_.replace(line.begin, line.length, text);
      const size_t shift = text.size() - line.length;  // modulo 2^n: a shorter line works too
      line.length = text.size();
      for (size_t i = e->line + 1; i < lines_.size(); ++i) lines_[i].begin += shift;
      // A value with a line break in it makes more lines, as a reader of the file sees them.
      if (encoded_value.find_first_of("\r\n") != std::string::npos) {
        Split();
        Parse();
      }
      return;
    }
    // Append after the section's last line that is not blank.
    const size_t section_index = static_cast<size_t>(s - sections_.data());
    const size_t end = section_index + 1 < sections_.size()
                           ? sections_[section_index + 1].header_line
                           : lines_.size();
    size_t after = s->header_line;
    for (size_t i = s->header_line + 1; i < end; ++i) {
      if (!TrimControl(LineText(i)).empty()) after = i;
    }
    InsertAndParse(after_line(after), ended(after) + key_line + newline_);
    return;
  }

  std::string added = lines_.empty() ? "" : ended(lines_.size() - 1);
  added += encode("[" + std::string(TrimControl(section)) + "]") + newline_ + key_line + newline_;
  InsertAndParse(text_.size(), added);
}

void ProfileText::WriteMany(const std::vector<Change>& changes) {
  // A value with a line break in it makes lines of its own: one write after the other.
  for (const Change& c : changes) {
    if (c.value.find_first_of("\r\n") != std::string::npos) {
      for (const Change& each : changes) Write(each.section, each.key, each.value);
      return;
    }
  }
  std::string file_bytes;
  if (encoding_ == Encoding::kBytes) {
    for (const Change& c : changes) {
      if (!(IsAscii(c.section) && IsAscii(c.key) && IsAscii(c.value))) {
        file_bytes = text_;
        break;
      }
    }
  }
  auto encode = [&](std::string_view utf8) {
    return encoding_ == Encoding::kBytes ? code_page_->from_utf8_like(utf8, file_bytes)
                                         : std::string(utf8);
  };
  // The edits against the text as it is: a line's new text, or bytes inserted at a position
  // (at a line's start, before the line that begins there).
  struct Edit {
    size_t pos;
    size_t length;  // of the old text replaced; 0 for an insert
    std::string text;
    size_t line = SIZE_MAX;  // the line whose value it replaces; SIZE_MAX for an insert
  };
  std::vector<Edit> edits;
  // The last change of each key wins, in the place of its first (as writes one after the
  // other leave it): existing lines by line, new keys per section, new sections in order.
  std::unordered_map<size_t, size_t> line_edit;     // line -> edit
  std::unordered_map<std::string, size_t> new_key;  // section\0key -> slot
  // A new key line: the key as first spelt, and its value as last written.
  using KeyLine = std::pair<std::string, std::string>;
  std::vector<std::pair<size_t, std::vector<KeyLine>>> added;  // section -> new lines
  std::unordered_map<size_t, size_t> added_of_section;         // section index -> added
  std::vector<std::pair<std::string, std::vector<KeyLine>>> new_sections;
  std::unordered_map<std::string, size_t> new_section_of;  // folded name -> index
  std::unordered_map<std::string, std::pair<size_t, size_t>> new_section_key;
  for (const Change& c : changes) {
    const std::string folded_key = FoldCase(TrimControl(c.key));
    KeyLine key_line{encode(TrimControl(c.key)), encode(c.value)};
    const Section* s = FindSection(c.section);
    if (s == nullptr) {
      const std::string folded = FoldCase(TrimControl(c.section));
      auto [it, fresh] = new_section_of.try_emplace(folded, new_sections.size());
      if (fresh) new_sections.push_back({std::string(TrimControl(c.section)), {}});
      auto& lines = new_sections[it->second].second;
      auto [slot, key_fresh] =
          new_section_key.try_emplace(folded + '\0' + folded_key, it->second, lines.size());
      if (key_fresh) {
        lines.push_back(std::move(key_line));
      } else {
        lines[slot->second.second].second = std::move(key_line.second);
      }
      continue;
    }
    if (const Entry* e = FindKey(*s, folded_key)) {
      const std::string_view old_text = LineText(e->line);
      std::string text =
          std::string(TrimControl(old_text.substr(0, old_text.find('=')))) + "=" + encode(c.value);
      auto [it, fresh] = line_edit.try_emplace(e->line, edits.size());
      if (fresh) {
        edits.push_back({lines_[e->line].begin, lines_[e->line].length, std::move(text), e->line});
      } else {
        edits[it->second].text = std::move(text);
      }
      continue;
    }
    const size_t section_index = static_cast<size_t>(s - sections_.data());
    auto [it, fresh] = added_of_section.try_emplace(section_index, added.size());
    if (fresh) added.push_back({section_index, {}});
    auto& lines = added[it->second].second;
    auto [slot, key_fresh] =
        new_key.try_emplace(std::to_string(section_index) + '\0' + folded_key, lines.size());
    if (key_fresh) {
      lines.push_back(std::move(key_line));
    } else {
      lines[slot->second].second = std::move(key_line.second);
    }
  }
  // A text whose last line has no line end gets one before the first line added after it.
  bool end_open = !lines_.empty() && lines_.back().ending == 0;
  const auto open_end = [&](size_t pos) {
    if (pos != text_.size() || !end_open) return std::string();
    end_open = false;
    return newline_;
  };
  for (const auto& [section_index, lines] : added) {
    // After the section's last line that is not blank, as Write appends.
    const Section& s = sections_[section_index];
    const size_t end = section_index + 1 < sections_.size()
                           ? sections_[section_index + 1].header_line
                           : lines_.size();
    size_t after = s.header_line;
    for (size_t i = s.header_line + 1; i < end; ++i) {
      if (!TrimControl(LineText(i)).empty()) after = i;
    }
    const size_t pos = lines_[after].begin + lines_[after].length + lines_[after].ending;
    std::string text = open_end(pos);
    for (const auto& [key, value] : lines) text += key + "=" + value + newline_;
    edits.push_back({pos, 0, std::move(text)});
  }
  for (const auto& [name, lines] : new_sections) {
    std::string text = open_end(text_.size()) + encode("[" + name + "]") + newline_;
    for (const auto& [key, value] : lines) text += key + "=" + value + newline_;
    edits.push_back({text_.size(), 0, std::move(text)});
  }
  // One pass: inserts before the line that begins where they go, in the order made.
  std::stable_sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) {
    if (a.pos != b.pos) return a.pos < b.pos;
    return a.length == 0 && b.length != 0;
  });
  std::string out;
  size_t grown = 0;
  for (const Edit& e : edits) grown += e.text.size();
  out.reserve(text_.size() + grown);
  size_t from = 0;
  for (const Edit& e : edits) {
    out.append(text_, from, e.pos - from);
    out += e.text;
    from = e.pos + e.length;
  }
  out.append(text_, from, std::string::npos);
  text_ = std::move(out);
  if (!added.empty() || !new_sections.empty()) {
    Split();
    Parse();
    return;
  }
  // Only values replaced: the same lines and keys, which move by what the lines before them
  // grew or shrank (modulo 2^n: a shorter line works too).
  size_t shift = 0;
  size_t next = 0;
  for (size_t i = 0; i < lines_.size(); ++i) {
    lines_[i].begin += shift;
    if (next < edits.size() && edits[next].line == i) {
      shift += edits[next].text.size() - lines_[i].length;
      lines_[i].length = edits[next].text.size();
      ++next;
    }
  }
}

std::string ProfileText::Bytes() const {
  switch (encoding_) {
    case Encoding::kUtf16Le:
      return "\xFF\xFE" + Utf8ToUtf16Bytes(text_, /*big_endian=*/false);
    case Encoding::kUtf16Be:
      return "\xFE\xFF" + Utf8ToUtf16Bytes(text_, /*big_endian=*/true);
    case Encoding::kUtf8Bom:
      return "\xEF\xBB\xBF" + text_;
    case Encoding::kUtf8:
    case Encoding::kBytes:
      return text_;
  }
  return text_;
}

}  // namespace quilmo
