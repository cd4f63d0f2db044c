// POSIX scanners through SANE, loaded at run time like a source manager library.
#include <dlfcn.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/text_codec.h"
#include "scan/source/source_manager.h"

namespace quilmo::scan {
namespace {

// Drives a scanner through function pointers bound from the SANE library and turns each frame it
// delivers into a 24-bit RGB Bitmap. The calls build on each other: the library is loaded, SANE is
// initialised, the devices are listed, one is opened, and only then can pages be transferred. The
// open handle and the index it belongs to are shared state, checked before a source is enabled or
// asked for its resolutions. The first page of a run sets the device's options; later pages come
// from a document feeder with the same options. Failed transfers cancel the device before they are
// reported.
constexpr const char* kSaneLibrary = "libsane.so.1";

// The SANE entry points, bound from the library at run time.
struct SaneApi {
  // decltype takes the signatures from sane.h without referring to the functions themselves, so
  // the program needs no SANE library to link or start. The pointers stay null until
  // LoadSourceManager binds them.
  decltype(&::sane_init) init = nullptr;
  decltype(&::sane_exit) exit = nullptr;
  decltype(&::sane_get_devices) get_devices = nullptr;
  decltype(&::sane_open) open = nullptr;
  decltype(&::sane_close) close = nullptr;
  decltype(&::sane_get_option_descriptor) get_option_descriptor = nullptr;
  decltype(&::sane_control_option) control_option = nullptr;
  decltype(&::sane_start) start = nullptr;
  decltype(&::sane_get_parameters) get_parameters = nullptr;
  decltype(&::sane_read) read = nullptr;
  decltype(&::sane_cancel) cancel = nullptr;
};

// Paper sizes in millimetres.
struct Paper {
  double width;
  double height;
};
constexpr Paper kA4{210, 297};
constexpr Paper kA5{148, 210};

class SaneSourceManager : public SourceManager {
 public:
  // The device is closed; SANE itself stays loaded until the process ends (one scan per
  // run). Its backends keep allocations from sane_init that sane_exit does not free, and
  // unloading them would leave those without a name in leak reports.
  ~SaneSourceManager() override {
    if (handle_ != nullptr) api_.close(handle_);
  }

  bool LoadSourceManager() override {
    library_ = ::dlopen(kSaneLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return false;
    // The chain stops at the first name that is missing, and loading then fails as a whole, so
    // later code need not test single pointers.
    const bool bound = Bind(api_.init, "sane_init") && Bind(api_.exit, "sane_exit") &&
                       Bind(api_.get_devices, "sane_get_devices") && Bind(api_.open, "sane_open") &&
                       Bind(api_.close, "sane_close") &&
                       Bind(api_.get_option_descriptor, "sane_get_option_descriptor") &&
                       Bind(api_.control_option, "sane_control_option") &&
                       Bind(api_.start, "sane_start") &&
                       Bind(api_.get_parameters, "sane_get_parameters") &&
                       Bind(api_.read, "sane_read") && Bind(api_.cancel, "sane_cancel");
    return bound;
  }

  std::string CannotLoadText() const override {
    return "Die Scanner-Schnittstelle SANE (libsane.so.1) kann nicht geladen werden. Bitte das "
           "Paket libsane1 installieren (sudo apt install libsane1).";
  }
  std::string NoSourceText() const override {
    return "Es ist kein Scanner vorhanden. Bitte den Scanner anschließen und einschalten; "
           "\"scanimage -L\" (Paket sane-utils) zeigt, welche Scanner SANE findet. Fehlt er "
           "dort, das SANE-Backend seines Herstellers installieren.";
  }

  bool OpenSourceManager() override {
    SANE_Int version = 0;
    // sane_init has to come before the other SANE calls; SourceCount asks for no devices until it
    // has succeeded.
    initialised_ = api_.init(&version, nullptr) == SANE_STATUS_GOOD;
    return initialised_;
  }

  int SourceCount() override {
    if (!listed_ && initialised_) {
      // Set before the query, so a failed query is not repeated and the count stays 0. A call
      // before initialisation leaves it unset, and the list can still be fetched later.
      listed_ = true;
      const SANE_Device** devices = nullptr;
      if (api_.get_devices(&devices, SANE_FALSE) == SANE_STATUS_GOOD && devices != nullptr) {
        // The names are copied because SANE keeps its device list valid only until the next
        // sane_get_devices or sane_exit.
        for (int i = 0; devices[i] != nullptr; ++i) names_.emplace_back(devices[i]->name);
      }
    }
    return static_cast<int>(names_.size());
  }

  // Devices are named as `scanimage -L` shows them and `scanimage -d` takes them.
  std::string SourceFullName(int index) override { return names_.at(static_cast<size_t>(index)); }
  std::string SourceName(int index) override {
    return names_.at(static_cast<size_t>(index)).substr(0, kMaxSourceName);
  }

  std::optional<Resolutions> OfferedResolutions() override {
    // The options belong to the open device, so nothing is offered while another source is
    // selected.
    if (handle_ == nullptr || open_index_ != SelectedSource()) return std::nullopt;
    const SANE_Option_Descriptor* d = nullptr;
    if (FindOption(SANE_NAME_SCAN_RESOLUTION, &d) < 0 ||
        (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) {
      return std::nullopt;
    }
    const bool fixed = d->type == SANE_TYPE_FIXED;
    // SANE_Fixed holds a number in units of 1/65536, so the raw word must be converted before it
    // is compared or rounded.
    auto to_double = [&](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
    Resolutions offered;
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
      const SANE_Range& range = *d->constraint.range;
      // Rounded inwards so that both ends lie within the device's range: 75.5 to 1200.4 is offered
      // as 76 to 1200.
      offered.min = static_cast<int>(std::ceil(to_double(range.min)));
      offered.max = static_cast<int>(std::floor(to_double(range.max)));
      const double quant = to_double(range.quant);
      // A quant of 0 means that SANE sets no step; it and fractions below 1 are offered as whole
      // steps of 1.
      offered.step = quant >= 1 ? static_cast<int>(std::lround(quant)) : 1;
      return offered;
    }
    if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      // The first word of a SANE word list is the number of values after it, so the values are at
      // 1 to word_list[0].
      for (SANE_Word k = 1; k <= d->constraint.word_list[0]; ++k) {
        offered.list.push_back(
            static_cast<int>(std::lround(to_double(d->constraint.word_list[k]))));
      }
      if (!offered.list.empty()) return offered;
    }
    return std::nullopt;
  }

  bool OpenSource() override {
    const int selected = SelectedSource();
    if (selected < 0 || selected >= SourceCount()) return false;
    // Opening the selected source again keeps its handle.
    if (handle_ != nullptr && open_index_ == selected) return true;
    SANE_Handle handle = nullptr;
    // The new device is opened before the old one is closed. If that fails, the old handle and
    // `open_index_` still match, and CanEnable refuses the source that did not open.
    if (api_.open(names_[static_cast<size_t>(selected)].c_str(), &handle) != SANE_STATUS_GOOD)
      return false;
    if (handle_ != nullptr) api_.close(handle_);
    handle_ = handle;
    open_index_ = selected;
    return true;
  }

 protected:
  bool CanEnable(int source, bool) override { return handle_ != nullptr && open_index_ == source; }

  PageOutcome TransferPage(int /*source*/, int page, const AcquireSettings& settings) override {
    PageOutcome outcome;
    // Options must be set before sane_start, and once is enough: the device keeps them for the
    // further sheets of a feeder.
    if (page == 0) Apply(settings);
    SANE_Status status = api_.start(handle_);
    // An empty feeder is the normal end after at least one page. On page 0 the same status goes to
    // Failed, since nothing was scanned.
    if (status == SANE_STATUS_NO_DOCS && page > 0) return outcome;  // the feeder is empty
    if (status != SANE_STATUS_GOOD) return Failed(status);
    SANE_Parameters params{};
    // Asked after sane_start, because before it SANE gives only an estimate of the frame's size.
    status = api_.get_parameters(handle_, &params);
    if (status != SANE_STATUS_GOOD) return Failed(status);
    std::string data;
    std::vector<SANE_Byte> buffer(1 << 16);
    // A read may deliver fewer bytes than the buffer holds, so the page is complete only at
    // SANE_STATUS_EOF, not at a short read.
    for (;;) {
      SANE_Int len = 0;
      status = api_.read(handle_, buffer.data(), static_cast<SANE_Int>(buffer.size()), &len);
      if (status == SANE_STATUS_EOF) break;
      if (status != SANE_STATUS_GOOD) return Failed(status);
      data.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(len));
    }
    outcome.image = ToBitmap(params, data);
    outcome.kind = PageOutcome::Kind::kImage;
    outcome.more_pages = FromFeeder();
    // With a feeder the batch stays open, so that the next sane_start draws the next sheet.
    // Otherwise the cancel ends the scan and lets the device return to rest.
    if (!outcome.more_pages) api_.cancel(handle_);
    return outcome;
  }

  void DiscardPending(int /*source*/) override { api_.cancel(handle_); }

 private:
  template <typename Fn>
  bool Bind(Fn& fn, const char* name) {
    // dlsym gives null for an unknown name, which makes the chain in LoadSourceManager fail.
    fn = reinterpret_cast<Fn>(::dlsym(library_, name));
    return fn != nullptr;
  }

  // Each failure after sane_start goes through here, so the device is idle again before the caller
  // hears of it. A cancelled scan is kept apart from an error.
  PageOutcome Failed(SANE_Status status) {
    api_.cancel(handle_);
    PageOutcome outcome;
    if (status == SANE_STATUS_CANCELLED) {
      outcome.kind = PageOutcome::Kind::kCancelled;
    } else {
      outcome.kind = PageOutcome::Kind::kError;
      outcome.error = static_cast<int>(status);  // SANE's status code, e.g. 6 jammed, 9 I/O error
    }
    return outcome;
  }

  // Returns the option's index, or -1 with `*desc` left as it was. Options are looked up anew for
  // each use, because setting one may change which others are active.
  int FindOption(std::string_view name, const SANE_Option_Descriptor** desc) {
    // Option 0 holds the number of options, so the search starts at 1 and ends at the first index
    // without a descriptor.
    for (SANE_Int i = 1;; ++i) {
      const SANE_Option_Descriptor* d = api_.get_option_descriptor(handle_, i);
      if (d == nullptr) return -1;
      if (d->name != nullptr && name == d->name && SANE_OPTION_IS_ACTIVE(d->cap) &&
          SANE_OPTION_IS_SETTABLE(d->cap)) {
        *desc = d;
        return i;
      }
    }
  }

  // Sets a numeric option, limited to what the device offers (its range or nearest value).
  void SetNumber(std::string_view name, double value) {
    const SANE_Option_Descriptor* d = nullptr;
    const int opt = FindOption(name, &d);
    if (opt < 0 || (d->type != SANE_TYPE_INT && d->type != SANE_TYPE_FIXED)) return;
    const bool fixed = d->type == SANE_TYPE_FIXED;
    auto to_double = [&](SANE_Word w) { return fixed ? SANE_UNFIX(w) : static_cast<double>(w); };
    if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
      // With a range of 75 to 600, a wanted 1200 becomes 600.
      value = std::clamp(value, to_double(d->constraint.range->min),
                         to_double(d->constraint.range->max));
    } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
      const SANE_Word* list = d->constraint.word_list;
      double best = value;
      double best_distance = INFINITY;
      for (SANE_Word k = 1; k <= list[0]; ++k) {
        const double candidate = to_double(list[k]);
        // For 300 and a list of 100, 200 and 600 the distances are 200, 100 and 300, so 200 is
        // taken. On a tie the value listed first stays: 300 between 200 and 400 gives 200.
        if (std::abs(candidate - value) < best_distance) {
          best_distance = std::abs(candidate - value);
          best = candidate;
        }
      }
      value = best;
    }
    // The word must have the option's own type: 210 is sent as 13762560 (210 * 65536) to a
    // fixed-point option and as 210 to an integer one.
    SANE_Word word = fixed ? SANE_FIX(value) : static_cast<SANE_Word>(std::lround(value));
    api_.control_option(handle_, opt, SANE_ACTION_SET_VALUE, &word, nullptr);
  }

  // The upper end of an option's range; `fallback` when the option is missing or has no range.
  double MaxOf(std::string_view name, double fallback) {
    const SANE_Option_Descriptor* d = nullptr;
    if (FindOption(name, &d) < 0 || d->constraint_type != SANE_CONSTRAINT_RANGE) return fallback;
    return d->type == SANE_TYPE_FIXED ? SANE_UNFIX(d->constraint.range->max)
                                      : static_cast<double>(d->constraint.range->max);
  }

  // Sets the scan mode whose name, in lower case, is `wanted` ("color" or "gray").
  void SetMode(const std::string& wanted) {
    const SANE_Option_Descriptor* d = nullptr;
    const int opt = FindOption(SANE_NAME_SCAN_MODE, &d);
    if (opt < 0 || d->type != SANE_TYPE_STRING || d->constraint_type != SANE_CONSTRAINT_STRING_LIST)
      return;
    for (const SANE_String_Const* s = d->constraint.string_list; *s != nullptr; ++s) {
      // The whole name must match: "Color" fits "color", "24bit Color" does not. Without a match
      // the device keeps its mode.
      if (FoldCase(*s) == wanted) {
        // SANE takes a writable buffer of the option's size, so the list's constant string is
        // copied. Copying at most size - 1 characters keeps the final zero byte.
        std::vector<char> value(static_cast<size_t>(std::max<SANE_Int>(d->size, 8)), '\0');
        std::strncpy(value.data(), *s, value.size() - 1);
        api_.control_option(handle_, opt, SANE_ACTION_SET_VALUE, value.data(), nullptr);
        return;
      }
    }
  }

  void Apply(const AcquireSettings& settings) {
    // The mode is set first, since on some devices it decides which values the other options
    // accept. Any pixel type but grey scans in colour.
    SetMode(settings.pixel_type == kPixelGray ? "gray" : "color");
    SetNumber(SANE_NAME_SCAN_RESOLUTION, settings.resolution);
    // Any paper but A5 is scanned as A4.
    const Paper paper = settings.paper == kSizeA5 ? kA5 : kA4;
    // The scan area in millimetres from the top-left corner, clipped to the device.
    SetNumber(SANE_NAME_SCAN_TL_X, 0);
    SetNumber(SANE_NAME_SCAN_TL_Y, 0);
    SetNumber(SANE_NAME_SCAN_BR_X, std::min(paper.width, MaxOf(SANE_NAME_SCAN_BR_X, paper.width)));
    SetNumber(SANE_NAME_SCAN_BR_Y,
              std::min(paper.height, MaxOf(SANE_NAME_SCAN_BR_Y, paper.height)));
  }

  bool FromFeeder() {
    const SANE_Option_Descriptor* d = nullptr;
    const int opt = FindOption(SANE_NAME_SCAN_SOURCE, &d);
    if (opt < 0 || d->type != SANE_TYPE_STRING) return false;
    // One byte more than the option's size, so that the text ends with a zero byte whatever the
    // device writes.
    std::vector<char> value(static_cast<size_t>(d->size) + 1, '\0');
    if (api_.control_option(handle_, opt, SANE_ACTION_GET_VALUE, value.data(), nullptr) !=
        SANE_STATUS_GOOD) {
      return false;
    }
    const std::string source = FoldCase(value.data());
    // Matches names such as "ADF Front" and "Automatic Document Feeder"; "Flatbed" gives false,
    // and the run ends after one page.
    return source.find("adf") != std::string::npos || source.find("feeder") != std::string::npos;
  }

  static Bitmap ToBitmap(const SANE_Parameters& p, const std::string& data) {
    const int width = p.pixels_per_line;
    const int bpl = p.bytes_per_line;
    if (width <= 0 || bpl <= 0) return {};
    // The height comes from the bytes received, because SANE may report the line count as unknown.
    // An incomplete last line is dropped: 1050 bytes at 100 a line give 10 rows.
    const int height = static_cast<int>(data.size() / static_cast<size_t>(bpl));
    Bitmap out(width, height);
    for (int y = 0; y < height; ++y) {
      // Rows start at multiples of `bytes_per_line`, which may be larger than the pixels need.
      const auto* row =
          reinterpret_cast<const uint8_t*>(data.data()) + static_cast<size_t>(y) * bpl;
      uint8_t* dst = out.Row(y);
      for (int x = 0; x < width; ++x) {
        uint8_t rgb[3];
        if (p.depth == 1) {
          // Eight pixels share a byte, the leftmost in the highest bit: pixel 10 is bit 5 of byte
          // 1.
          const bool black = (row[x / 8] >> (7 - x % 8)) & 1;  // SANE: 1 is black
          rgb[0] = rgb[1] = rgb[2] = black ? 0 : 255;
        } else {
          const int bytes = p.depth == 16 ? 2 : 1;
          const int channels = p.format == SANE_FRAME_RGB ? 3 : 1;
          for (int c = 0; c < 3; ++c) {
            // 16-bit samples are in the machine's byte order; take the high byte.
            const size_t at = (static_cast<size_t>(x) * channels + (channels == 3 ? c : 0)) * bytes;
            rgb[c] = bytes == 2
                         ? static_cast<uint8_t>(reinterpret_cast<const uint16_t*>(row + at)[0] >> 8)
                         : row[at];
          }
        }
        std::memcpy(dst + x * 3, rgb, 3);
      }
    }
    return out;
  }

  SaneApi api_;
  void* library_ = nullptr;
  bool initialised_ = false;
  bool listed_ = false;
  std::vector<std::string> names_;
  SANE_Handle handle_ = nullptr;
  // Changes together with `handle_`; -1 while no device has been opened.
  int open_index_ = -1;
};

}  // namespace

// CreateSourceManager comes here when no image folder is configured. Construction touches no
// library yet; that begins with LoadSourceManager.
std::unique_ptr<SourceManager> CreateSystemSourceManager() {
  return std::make_unique<SaneSourceManager>();
}

}  // namespace quilmo::scan
