// The acquisition loop shared by every source manager.
#include "scan/source/source_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <stdexcept>
#include <thread>

namespace quilmo::scan {

// One acquisition's worker: transfers pages and hands each event to the event loop, waiting
// until the loop has handled it, as a source hands its pages over one by one.
class AcquisitionThread {
 public:
  // The callable runs on the new thread at once, so everything it uses must be ready before this
  // object is made.
  template <typename Fn>
  explicit AcquisitionThread(Fn&& fn) : thread_(std::forward<Fn>(fn)) {}
  // Waits for the worker to finish, since destroying a std::thread that is still joinable would
  // terminate the program.
  ~AcquisitionThread() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

// A non-empty list decides alone and the range is ignored. With 75 to 600 in steps of 75, 300 is
// offered because 225 % 75 is 0, while 200 is not, as 125 % 75 leaves 50.
bool Resolutions::Offers(int dpi) const {
  if (!list.empty()) return std::find(list.begin(), list.end(), dpi) != list.end();
  return dpi >= min && dpi <= max && (step <= 1 || (dpi - min) % step == 0);
}

int Resolutions::Nearest(int dpi) const {
  if (!list.empty()) {
    // The distances are taken in 64 bits so that extreme values cannot overflow. On a tie the
    // earlier entry wins: for 225 in the list 150, 300, 600 the result is 150.
    return *std::min_element(list.begin(), list.end(), [dpi](int a, int b) {
      return std::abs(int64_t{a} - dpi) < std::abs(int64_t{b} - dpi);
    });
  }
  if (dpi <= min) return min;
  // The upper bound need not lie on a step: 100 to 1000 in steps of 200 ends at 900, because 900 %
  // 200 leaves 100.
  if (dpi >= max) return max - (step > 1 ? (max - min) % step : 0);
  return step > 1 ? min + (dpi - min) / step * step : dpi;
}

std::string Resolutions::Text() const {
  if (list.empty()) {
    return std::to_string(min) + " bis " + std::to_string(max) + " dpi" +
           (step > 1 ? " in Schritten von " + std::to_string(step) : "");
  }
  std::string text;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) text += i + 1 == list.size() ? " oder " : ", ";
    text += std::to_string(list[i]);
  }
  return text + " dpi";
}

SourceManager::SourceManager() = default;

std::string SourceManager::CannotLoadText() const {
  return "Die Scanner-Schnittstelle kann nicht geladen werden. Bitte den Treiber des Scanners "
         "neu installieren.";
}

std::string SourceManager::NoSourceText() const {
  return "Es ist kein Scanner vorhanden. Bitte den Scanner anschließen und seinen Treiber "
         "installieren.";
}
// Defined here because deleting the elements of threads_ needs the complete AcquisitionThread.
// Each deletion joins its worker.
SourceManager::~SourceManager() = default;

void SourceManager::SetCapability(Capability cap, int value) {
  switch (cap) {
    case Capability::kSupportedSizes:
      settings_.paper = value;
      break;
    // Both axes share one field, so the later of two calls decides the resolution for both.
    case Capability::kXResolution:
    case Capability::kYResolution:
      settings_.resolution = value;
      break;
    case Capability::kOrientation:
      settings_.orientation = value;
      break;
    case Capability::kPixelType:
      settings_.pixel_type = value;
      break;
  }
}

bool SourceManager::EnableSource(bool show_ui, ScannerEvents& events, const PostToLoop& post) {
  const int source = selected_;
  if (source < 0 || !CanEnable(source, show_ui)) return false;
  // The worker gets its own copy, so a later SetCapability cannot change a running acquisition.
  AcquireSettings settings = settings_;
  if (!show_ui) settings.pixel_type = kPixelRgb;  // the automatic scan is always in colour
  threads_.push_back(std::make_unique<AcquisitionThread>([this, source, settings, &events, post] {
    bool cancelled = false;
    try {
      for (int page = 0;; ++page) {
        PageOutcome outcome = TransferPage(source, page, settings);
        if (outcome.kind == PageOutcome::Kind::kCancelled) {
          cancelled = true;
          break;
        }
        if (outcome.kind == PageOutcome::Kind::kNoMorePages) break;
        std::promise<bool> handled;
        std::future<bool> stop = handled.get_future();
        if (outcome.kind == PageOutcome::Kind::kImage) {
          // The task may refer to the worker's locals because the worker waits in stop.get() until
          // the handler is done.
          post([&, flag = cancelled]() mutable {
            events.TwainAcquire(source, outcome.image, flag);
            handled.set_value(flag);
          });
          cancelled = stop.get();
        } else {
          post([&] {
            events.TwainAcquireError(source, outcome.error, outcome.additional);
            handled.set_value(false);
          });
          stop.get();
        }
        // Tested before the stop flag: when the last page is stopped, nothing is left to discard,
        // yet the end event still says cancelled.
        if (!outcome.more_pages) break;
        if (cancelled) {
          DiscardPending(source);
          break;
        }
      }
    } catch (const std::future_error&) {
      return;  // the event loop is gone: nobody waits for the end event
    }
    // The worker does not wait for this task, so its values are copied; `events` must live until
    // it has run.
    post([&events, source, cancelled] { events.TransferComplete(source, cancelled); });
  }));
  return true;
}

}  // namespace quilmo::scan
