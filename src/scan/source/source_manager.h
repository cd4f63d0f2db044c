// The scanner source manager: lists sources, opens one, sets capabilities and acquires
// pages, reporting through image, error and end events on the program's event loop.
// Exactly one end event follows every enabled acquisition.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "scan/source/bitmap.h"

namespace quilmo::scan {

// Capabilities the scan tool sets, with the values it uses.
enum class Capability { kSupportedSizes, kXResolution, kYResolution, kOrientation, kPixelType };
inline constexpr int kSizeA4 = 1;
inline constexpr int kSizeA5 = 5;
inline constexpr int kPortrait = 0;
inline constexpr int kPixelGray = 1;
inline constexpr int kPixelRgb = 2;

// The longest source name.
inline constexpr size_t kMaxSourceName = 33;

// Receives the events of an acquisition, one at a time on the event loop.
class ScannerEvents {
 public:
  virtual ~ScannerEvents() = default;
  // A page arrived; setting `stop` discards further pages of the feed.
  virtual void TwainAcquire(int source, Bitmap& image, bool& stop) = 0;
  // A page could not be transferred.
  virtual void TwainAcquireError(int source, int error, int additional) = 0;
  // The acquisition ended (after every page, also after an error or a cancel).
  virtual void TransferComplete(int source, bool cancelled) = 0;
};

// Runs a task on the event loop (callable from any thread).
using PostToLoop = std::function<void(std::function<void()>)>;

// What one page transfer gave.
struct PageOutcome {
  enum class Kind { kImage, kError, kCancelled, kNoMorePages } kind = Kind::kNoMorePages;
  Bitmap image;
  int error = 0;
  int additional = 0;
  bool more_pages = false;  // the feed holds further pages
};

// The resolutions a source offers, in dots per inch: the values of `list` when it is not
// empty, else every value from `min` to `max` in steps of `step`.
struct Resolutions {
  int min = 0;
  int max = 0;
  int step = 1;
  std::vector<int> list;

  bool Offers(int dpi) const;
  // The offered value nearest to `dpi`.
  int Nearest(int dpi) const;
  // As a message names them: "1 bis 1200 dpi", "75 bis 600 dpi in Schritten von 75",
  // "150, 300 oder 600 dpi".
  std::string Text() const;
};

// Settings of the next acquisition, as the capabilities set them.
struct AcquireSettings {
  int paper = kSizeA4;
  int resolution = 300;
  int orientation = kPortrait;
  int pixel_type = kPixelRgb;  // honoured for a scan started with a dialog
};

class SourceManager {
 public:
  SourceManager();
  virtual ~SourceManager();

  // Loads the source manager; false when it cannot be used at all.
  virtual bool LoadSourceManager() = 0;
  // What the operator reads when LoadSourceManager failed, and when there is no source: in
  // this system's words (the library and what to install), one or two German sentences.
  virtual std::string CannotLoadText() const;
  virtual std::string NoSourceText() const;
  // Opens it; false leaves the source list empty.
  virtual bool OpenSourceManager() = 0;
  // The sources, enumerated on first use.
  virtual int SourceCount() = 0;
  // A source's name for the list, at most kMaxSourceName characters.
  virtual std::string SourceName(int index) = 0;
  // The source's name as the system gives it, not cut.
  virtual std::string SourceFullName(int index) { return SourceName(index); }

  void SelectSource(int index) { selected_ = index; }
  int SelectedSource() const { return selected_; }

  // Opens the selected source unless it is open; false when it cannot be opened.
  virtual bool OpenSource() = 0;
  // The resolutions the selected, open source offers; nullopt when it does not say.
  virtual std::optional<Resolutions> OfferedResolutions() { return std::nullopt; }
  // Sets one capability of the open source; a refused value is not reported.
  void SetCapability(Capability cap, int value);
  // Starts an acquisition from the selected, open source, with or without the source's own
  // dialog. True when it was started; its events then arrive through `post`.
  bool EnableSource(bool show_ui, ScannerEvents& events, const PostToLoop& post);
  // Whether the source offers a dialog of its own.
  virtual bool HasOwnDialog() const { return false; }

 protected:
  // Checks that the source can start an acquisition (on the loop's thread).
  virtual bool CanEnable(int source, bool show_ui) = 0;
  // Transfers the next page (on a worker thread); page 0 is the first.
  virtual PageOutcome TransferPage(int source, int page, const AcquireSettings& settings) = 0;
  // Discards the pages left in the feed (on the worker thread).
  virtual void DiscardPending(int /*source*/) {}

  AcquireSettings settings_;

 private:
  int selected_ = -1;
  std::vector<std::unique_ptr<class AcquisitionThread>> threads_;
};

// Pages from a folder of pictures instead of a scanner, for demos and support without
// hardware: "imagesources=DIR" in Scanvo.conf beside the program makes the image files in DIR
// (PNG, JPEG, PNM) the sources, named by file name without extension, and "imagedelay=MS"
// makes each of their pages take MS milliseconds.
struct ImageSources {
  std::string folder;  // empty: the system's scanners
  std::chrono::milliseconds delay{0};
};

// The image sources Scanvo.conf beside the program names, when an administrator's hand
// wrote it (platform/program_conf.h). A file that is not taken, or a value that cannot be
// used, is said once on standard error and changes nothing.
ImageSources ConfiguredImageSources();

// The source manager of this machine: the image folder when `sources` names one; otherwise
// the system's scanners.
std::unique_ptr<SourceManager> CreateSourceManager(const ImageSources& sources);

// The scanners of this system: SANE's on POSIX, the TWAIN source manager's on Windows.
std::unique_ptr<SourceManager> CreateSystemSourceManager();

// The image-folder source manager on `dir`, each page taking `delay`.
std::unique_ptr<SourceManager> CreateImageFolderSourceManager(
    const std::string& dir, std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// Reads a PNG, JPEG or PNM file into a bitmap; throws when it cannot.
Bitmap LoadImageFile(const std::string& file);

}  // namespace quilmo::scan
