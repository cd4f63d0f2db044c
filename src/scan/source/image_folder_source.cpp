// The image-folder source manager: every PNG, JPEG and PNM file of a directory is a source
// that gives one page.
#include <png.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "common/number.h"
#include "common/text_codec.h"
#include "platform/fs.h"
#include "platform/main.h"
#include "platform/program_conf.h"
#include "scan/source/jpeg_codec.h"
#include "scan/source/source_manager.h"

namespace quilmo::scan {
namespace {

// libpng's simplified API reports a failure as a zero result with a message; it is thrown
// here.
Bitmap LoadPng(std::string_view bytes) {
  png_image image{};
  // libpng compares this field with its own version before reading anything and refuses the image
  // when they differ.
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    throw std::runtime_error(std::string("PNG: ") + image.message);
  }
  // Asking for RGB makes libpng convert palette, grey and 16-bit images to the 8-bit triples a
  // Bitmap holds. It must be set after the header is read and before the pixels are.
  image.format = PNG_FORMAT_RGB;
  Bitmap out(static_cast<int>(image.width), static_cast<int>(image.height), Bitmap::NoFill{});
  // A row stride of 0 means rows packed without padding, which is the Bitmap's own layout.
  if (png_image_finish_read(&image, nullptr, out.rgb.data(), 0, nullptr) == 0) {
    // `message` is an array inside `image`, so its text can still be read after the free.
    png_image_free(&image);
    throw std::runtime_error(std::string("PNG: ") + image.message);
  }
  return out;
}

// The header of a binary PNM: P5 (grey) and P6 (colour) with at most 255 levels.
struct PnmHeader {
  bool colour = false;
  long width = 0;
  long height = 0;
  long maxval = 0;
  size_t pixels_at = 0;  // where the pixels begin
  // The bytes the file must hold after its header: 24 for a P6 page of 4 x 2, 8 for a P5 page of
  // that size.
  size_t PixelBytes() const {
    return static_cast<size_t>(width) * static_cast<size_t>(height) * (colour ? 3 : 1);
  }
};

// Reads the header at the start of `bytes`; throws when it is damaged or not supported.
PnmHeader ParsePnmHeader(std::string_view bytes) {
  // Scanning starts behind the two magic characters. In "P6\n4 2\n255\n" the last number ends
  // before offset 10, so `pixels_at` becomes 11.
  size_t pos = 2;
  auto next_number = [&]() -> long {
    // Blanks and comment lines may alternate before a number, so the blanks are skipped again
    // after each comment.
    for (;;) {
      while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
      if (pos < bytes.size() && bytes[pos] == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
        continue;
      }
      break;
    }
    long v = 0;
    const size_t start = pos;
    // The bound keeps v at 9999999 or less, so it cannot overflow, and the product of two such
    // sides still fits a 64-bit size_t.
    while (pos < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[pos])) &&
           v < 1000000) {
      v = v * 10 + (bytes[pos++] - '0');
    }
    if (pos == start) throw std::runtime_error("PNM: damaged header");
    return v;
  };
  if (bytes.size() < 3 || bytes[0] != 'P' || (bytes[1] != '5' && bytes[1] != '6')) {
    throw std::runtime_error("PNM: only P5 and P6 are read");
  }
  PnmHeader header;
  header.colour = bytes[1] == '6';
  header.width = next_number();
  header.height = next_number();
  header.maxval = next_number();
  // Above 255 levels a PNM sample takes two bytes, while PixelBytes and both loaders count one.
  if (header.width <= 0 || header.height <= 0 || header.maxval <= 0 || header.maxval > 255) {
    throw std::runtime_error("PNM: unsupported size or depth");
  }
  // Exactly one byte is skipped: the first pixel may itself have the value of a blank, and
  // skipping further would shift the whole page.
  header.pixels_at = pos + 1;  // the single blank after maxval
  return header;
}

// Takes what LoadRgbPnm passes on: P5 files and P6 files with fewer levels. Samples are stretched
// to 0..255, and a grey sample is written to all three colour bytes.
Bitmap LoadPnm(std::string_view bytes) {
  const PnmHeader header = ParsePnmHeader(bytes);
  const size_t pos = header.pixels_at;
  const size_t need = header.PixelBytes();
  if (bytes.size() < pos + need) throw std::runtime_error("PNM: file too short");
  Bitmap out(static_cast<int>(header.width), static_cast<int>(header.height), Bitmap::NoFill{});
  const size_t channels = header.colour ? 3 : 1;
  for (size_t i = 0; i < static_cast<size_t>(header.width) * header.height; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      const auto v =
          static_cast<unsigned char>(bytes[pos + i * channels + (header.colour ? c : 0)]);
      // With maxval 15, a sample of 7 becomes 7 * 255 / 15 = 119 and 15 becomes 255.
      out.rgb[i * 3 + c] = static_cast<uint8_t>(v * 255 / header.maxval);
    }
  }
  return out;
}

// The common case of a scanner's page, a P6 file with 255 levels, holds the page's pixels as
// they are: they are read straight into the bitmap, with no second copy of the page. Nullopt
// for any other file.
std::optional<Bitmap> LoadRgbPnm(const std::filesystem::path& file, std::string_view head) {
  if (!head.starts_with("P6")) return std::nullopt;
  const PnmHeader header = ParsePnmHeader(head);
  // If the header reaches the end of `head`, its last number may have been cut off there, so the
  // caller parses the whole file instead.
  if (header.maxval != 255 || header.pixels_at > head.size()) return std::nullopt;
  auto pixels = platform::ReadLargeFile(file, header.pixels_at);
  if (!pixels) return std::nullopt;
  if (pixels->size() < header.PixelBytes()) throw std::runtime_error("PNM: file too short");
  // Bytes after the page are dropped, so that `rgb` has exactly width * height * 3 bytes.
  pixels->resize(header.PixelBytes());
  Bitmap out;
  out.width = static_cast<int>(header.width);
  out.height = static_cast<int>(header.height);
  out.rgb = std::move(*pixels);
  return out;
}

// Only decides what is listed. LoadImageFile goes by the content, so a JPEG named ".png" is still
// decoded as a JPEG.
bool IsImageName(const std::string& name) {
  const std::string lower = FoldCase(name);
  for (const char* ext : {".png", ".jpg", ".jpeg", ".pnm", ".ppm", ".pgm"}) {
    if (lower.ends_with(ext)) return true;
  }
  return false;
}

// A source index is a position in `files_`, which SourceCount fills on its first call. Nothing is
// decoded until TransferPage, so a damaged image is listed like any other and fails only when it
// is scanned.
class ImageFolderSourceManager : public SourceManager {
 public:
  ImageFolderSourceManager(const std::string& dir, std::chrono::milliseconds delay)
      : dir_(platform::PathFromUtf8(dir)), delay_(delay) {}

  // There is no library to load; a missing folder is reported by OpenSourceManager instead.
  bool LoadSourceManager() override { return true; }
  std::string NoSourceText() const override {
    return "Im Bilderordner " + platform::PathToUtf8(dir_) +
           " (imagesources in Scanvo.conf) liegt kein Bild (PNG, JPEG, PNM), oder den Ordner "
           "gibt es nicht.";
  }
  bool OpenSourceManager() override { return platform::DirectoryExists(dir_); }
  int SourceCount() override {
    // The folder is read once, so an index keeps meaning the same file for the life of this object
    // even when files come and go.
    if (!listed_) {
      listed_ = true;
      for (const auto& name : platform::ListDirectory(dir_)) {
        if (IsImageName(name) && platform::FileExists(dir_ / platform::PathFromUtf8(name)))
          files_.push_back(name);
      }
    }
    return static_cast<int>(files_.size());
  }
  // The extension is left off: "page1.png" is shown as "page1". An index out of range throws
  // std::out_of_range.
  std::string SourceFullName(int index) override {
    return platform::PathToUtf8(
        platform::PathFromUtf8(files_.at(static_cast<size_t>(index))).stem());
  }
  std::string SourceName(int index) override {
    return SourceFullName(index).substr(0, kMaxSourceName);
  }
  // Going through SourceCount makes the listing happen even if nobody has asked for the count
  // before.
  bool OpenSource() override { return SelectedSource() >= 0 && SelectedSource() < SourceCount(); }

 protected:
  bool CanEnable(int source, bool) override { return source >= 0 && source < SourceCount(); }
  // The settings are ignored: the page keeps the size and colours of its file. The delay blocks
  // the calling thread.
  PageOutcome TransferPage(int source, int page, const AcquireSettings&) override {
    PageOutcome outcome;
    if (page > 0) return outcome;  // one page per file
    // A slow scanner, for trying what a caller sees of one.
    if (delay_.count() > 0) std::this_thread::sleep_for(delay_);
    try {
      outcome.image = LoadImageFile(platform::PathToUtf8(
          dir_ / platform::PathFromUtf8(files_.at(static_cast<size_t>(source)))));
      outcome.kind = PageOutcome::Kind::kImage;
    } catch (const std::exception&) {
      // The exception stops here and its text is dropped; the caller sees just the error code.
      outcome.kind = PageOutcome::Kind::kError;
      outcome.error = 1;  // a plain transfer failure
    }
    return outcome;
  }

 private:
  std::filesystem::path dir_;
  std::chrono::milliseconds delay_;
  bool listed_ = false;
  std::vector<std::string> files_;
};

}  // namespace

Bitmap LoadImageFile(const std::string& file) {
  const std::filesystem::path path = platform::PathFromUtf8(file);
  // A header is a few dozen bytes; comments may make it longer.
  constexpr size_t kHeadBytes = 4096;
  const auto head = platform::ReadFilePrefix(path, kHeadBytes);
  if (!head) throw std::runtime_error(file + " cannot be read");
  // The direct path comes first because it needs no buffer for the whole file beside the bitmap.
  // It also throws for a damaged P6 header, which ends the load here.
  if (auto page = LoadRgbPnm(path, *head)) return std::move(*page);
  const auto data = platform::ReadLargeFile(path);
  if (!data) throw std::runtime_error(file + " cannot be read");
  const std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  if (bytes.starts_with("\x89PNG")) return LoadPng(bytes);
  if (bytes.starts_with("\xFF\xD8")) return DecodeJpeg(bytes);
  if (bytes.starts_with("P5") || bytes.starts_with("P6")) return LoadPnm(bytes);
  throw std::runtime_error(file + " is no PNG, JPEG or PNM image");
}

ImageSources ConfiguredImageSources() {
  const platform::ProgramConf conf = platform::ReadConfBesideProgram("Scanvo.conf");
  ImageSources sources;
  const auto say = [](const std::string& text) {
    platform::WriteStd(platform::StdStream::kErr, "Scanvo: " + text + "\n");
  };
  if (!conf.ignored.empty()) say(conf.ignored);
  // Without a usable configuration the result keeps its defaults, and an empty folder makes
  // CreateSourceManager choose the system's scanners.
  if (!conf.taken) return sources;
  sources.folder = conf.Value("imagesources");
  if (const std::string delay = conf.Value("imagedelay"); !delay.empty()) {
    constexpr int32_t kMostMs = 600000;
    const auto ms = TryStrToDecimalInt(delay);
    // Both limits are included: 0 and 600000 are taken, while 600001 or a text that is no number
    // gives the message and leaves the default delay.
    if (ms && *ms >= 0 && *ms <= kMostMs) {
      sources.delay = std::chrono::milliseconds(*ms);
    } else {
      say("imagedelay=" + delay + " in " + platform::PathToUtf8(conf.file) +
          " wird nicht beachtet: erwartet wird eine Zahl von 0 bis " + std::to_string(kMostMs) +
          " (Millisekunden).");
    }
  }
  return sources;
}

std::unique_ptr<SourceManager> CreateSourceManager(const ImageSources& sources) {
  if (!sources.folder.empty()) {
    return CreateImageFolderSourceManager(sources.folder, sources.delay);
  }
  return CreateSystemSourceManager();
}

std::unique_ptr<SourceManager> CreateImageFolderSourceManager(const std::string& dir,
                                                              std::chrono::milliseconds delay) {
  return std::make_unique<ImageFolderSourceManager>(dir, delay);
}

}  // namespace quilmo::scan
