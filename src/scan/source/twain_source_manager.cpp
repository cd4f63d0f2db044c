// Scanners on Windows through the TWAIN source manager. TWAIN talks through window messages,
// so every call to the manager is made on one thread of its own, which owns a message-only
// window and hands each message to the enabled source before anything else sees it. The
// acquisition worker of SourceManager waits there for the source's transfer-ready message
// and has each page transferred on that thread.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/codepage.h"
#include "platform/fs.h"
#include "scan/source/source_manager.h"
#include "scan/source/twain.h"

namespace quilmo::scan {
namespace {

// Posted only by OnTwainThread, whose caller keeps the function alive until it has run.
constexpr UINT kRunTask = WM_APP + 1;  // lParam: a std::function<void()>* to run here

// strncpy writes no terminating zero when the text fills the field, so the last byte is set by
// hand; longer text is cut to 33 characters.
void CopyText(TW_STR32& field, const char* text) {
  std::strncpy(field, text, sizeof field - 1);
  field[sizeof field - 1] = '\0';
}

// A native transfer's device-independent bitmap (1, 4, 8, 24 or 32 bits per pixel, rows
// bottom-up unless the height is negative) as a page.
Bitmap DibToBitmap(HGLOBAL dib) {
  const auto* header = static_cast<const BITMAPINFOHEADER*>(::GlobalLock(dib));
  if (header == nullptr) throw std::runtime_error("the page cannot be read");
  // Unlocks on every way out, the exceptions below included. The memory itself stays the caller's
  // to free.
  struct Unlock {
    HGLOBAL h;
    ~Unlock() { ::GlobalUnlock(h); }
  } unlock{dib};
  const int width = header->biWidth;
  const bool top_down = header->biHeight < 0;
  const int height = top_down ? -header->biHeight : header->biHeight;
  const int bits = header->biBitCount;
  const size_t size = ::GlobalSize(dib);
  if (width <= 0 || height <= 0 || header->biSize < sizeof(BITMAPINFOHEADER) ||
      (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) ||
      (header->biCompression != BI_RGB && header->biCompression != BI_BITFIELDS)) {
    throw std::runtime_error("unsupported page format");
  }
  // A biClrUsed of zero stands for the full palette of the depth: 16 colours at 4 bits, 256 at 8
  // bits.
  const size_t colors = bits <= 8 ? (header->biClrUsed != 0 ? header->biClrUsed : 1u << bits) : 0;
  const size_t masks = header->biCompression == BI_BITFIELDS ? 12 : 0;
  const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) +
                                                         header->biSize + masks);
  const auto* pixels = reinterpret_cast<const uint8_t*>(palette + colors);
  // Each row is padded to a multiple of 4 bytes. Ten pixels at 24 bits take 30 bytes and a stride
  // of (240 + 31) / 32 * 4 = 32.
  const size_t stride = (static_cast<size_t>(width) * bits + 31) / 32 * 4;
  const size_t offset = static_cast<size_t>(pixels - reinterpret_cast<const uint8_t*>(header));
  // Comes before the palette and the pixels are read, since the header's sizes are only the
  // source's claim. The block may be larger than needed, because GlobalSize can round up.
  if (colors > 256 || offset + stride * height > size) {
    throw std::runtime_error("the page is shorter than its header says");
  }
  // The bitmap can start unfilled because the loops below write all three bytes of every pixel.
  Bitmap out(width, height, Bitmap::NoFill{});
  for (int y = 0; y < height; ++y) {
    // In a bottom-up bitmap the last stored row is the top of the page, so output row 0 reads row
    // height - 1.
    const uint8_t* src = pixels + stride * (top_down ? y : height - 1 - y);
    uint8_t* dst = out.Row(y);
    for (int x = 0; x < width; ++x, dst += 3) {
      if (bits >= 24) {
        const uint8_t* p = src + static_cast<size_t>(x) * (bits / 8);
        // The bitmap stores blue, green, red, while the page takes red first. The fourth byte of a
        // 32-bit pixel is passed over.
        dst[0] = p[2];
        dst[1] = p[1];
        dst[2] = p[0];
        continue;
      }
      const int per_byte = 8 / bits;
      // The leftmost pixel sits in the highest bits. At 4 bits, x = 0 gives a shift of 4 and x = 1
      // a shift of 0; at 1 bit, x = 0 gives 7.
      const int shift = (per_byte - 1 - x % per_byte) * bits;
      const size_t index = (src[x / per_byte] >> shift) & ((1u << bits) - 1);
      // A palette may be shorter than the depth allows, so an index past its end becomes black
      // instead of reading pixel data as a colour.
      const RGBQUAD c = index < colors ? palette[index] : RGBQUAD{0, 0, 0, 0};
      dst[0] = c.rgbRed;
      dst[1] = c.rgbGreen;
      dst[2] = c.rgbBlue;
    }
  }
  return out;
}

// The calls build on each other: LoadSourceManager starts the thread, OpenSourceManager makes the
// sources listable, OpenSource opens the selected one, and only then can CanEnable succeed. The
// entry point is called through Call, on the TWAIN thread.
class TwainSourceManager : public SourceManager {
 public:
  ~TwainSourceManager() override {
    {
      // Taken so that a worker in TransferPage cannot miss the change between testing its
      // condition and going to sleep.
      std::lock_guard guard(lock_);
      closing_ = true;
    }
    changed_.notify_all();
    if (!thread_.joinable()) return;
    // Without a window ThreadMain has already returned, so there is only the thread to join.
    if (window_ != nullptr) {
      try {
        OnTwainThread([this] {
          // TWAIN is left in the reverse order of entering it: disable the source, close the open
          // sources, close the manager, and last destroy the window that served as their parent.
          if (enabled_ >= 0) Disable();
          for (size_t i = 0; i < sources_.size(); ++i) {
            if (opened_[i]) Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &sources_[i]);
          }
          if (dsm_open_) Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &window_);
          ::DestroyWindow(window_);
        });
      } catch (const std::exception&) {
        // the thread has ended already
      }
      ::PostThreadMessageW(thread_id_, WM_QUIT, 0, 0);
    }
    thread_.join();
  }

  // To be called once per object: assigning to thread_ while it still holds a joinable thread
  // would terminate the program.
  bool LoadSourceManager() override {
    entry_ = FindEntry();
    if (entry_ == nullptr) return false;
    std::promise<void> up;
    thread_ = std::thread([this, &up] { ThreadMain(up); });
    // Waits until ThreadMain has tried to create the window, so window_ is settled when it is read
    // in the next line.
    up.get_future().wait();
    return window_ != nullptr;
  }

  std::string CannotLoadText() const override {
    return "Der Scanner-Quellenmanager (TWAIN_32.DLL) kann nicht geladen werden. Bitte den "
           "Treiber des Scanners (TWAIN) neu installieren.";
  }
  std::string NoSourceText() const override {
    return "Es ist kein Scanner vorhanden. Bitte den Scanner anschließen und seinen Treiber "
           "(TWAIN) installieren.";
  }

  bool OpenSourceManager() override {
    return OnTwainThread([this] {
      HWND parent = window_;
      dsm_open_ = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent) == TWRC_SUCCESS;
      return dsm_open_;
    });
  }

  int SourceCount() override {
    // The list is fetched once, even if it turns out empty. While the manager is not open, nothing
    // is marked and a later call tries again.
    if (!listed_ && dsm_open_) {
      listed_ = true;
      OnTwainThread([this] {
        TW_IDENTITY id{};
        // Ends at the first answer other than success, normally TWRC_ENDOFLIST. Each round starts
        // with a cleared identity.
        for (TW_UINT16 rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id);
             rc == TWRC_SUCCESS; rc = Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id)) {
          sources_.push_back(id);
          id = TW_IDENTITY{};
        }
        // Keeps opened_ parallel to sources_; the other methods use one index for both.
        opened_.assign(sources_.size(), false);
      });
    }
    return static_cast<int>(sources_.size());
  }

  std::string SourceFullName(int index) override {
    // An index outside the list throws std::out_of_range.
    const TW_STR32& name = sources_.at(static_cast<size_t>(index)).ProductName;
    // strnlen keeps the read inside the field even when a source leaves its name without a
    // terminating zero.
    return platform::AnsiToUtf8(std::string_view(name, strnlen(name, sizeof name)));
  }
  std::string SourceName(int index) override {
    return SourceFullName(index).substr(0, kMaxSourceName);
  }

  bool OpenSource() override {
    const int index = SelectedSource();
    // SourceCount also fills the lists on first use, so opened_ has an entry for the index below.
    if (index < 0 || index >= SourceCount()) return false;
    return OnTwainThread([this, index] {
      const auto i = static_cast<size_t>(index);
      if (!opened_[i]) {
        opened_[i] =
            Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &sources_[i]) == TWRC_SUCCESS;
      }
      // The element of a vector<bool> is a proxy object; the cast makes the lambda return a plain
      // bool.
      return static_cast<bool>(opened_[i]);
    });
  }

  bool HasOwnDialog() const override { return true; }

  // The source's answer to ICAP_XRESOLUTION: a range, or an enumeration of values.
  std::optional<Resolutions> OfferedResolutions() override {
    const int index = SelectedSource();
    // MSG_GET for a capability goes to the source itself, which must be open to answer.
    if (index < 0 || index >= SourceCount() || !opened_[static_cast<size_t>(index)]) {
      return std::nullopt;
    }
    return OnTwainThread([this, index]() -> std::optional<Resolutions> {
      TW_CAPABILITY cap{ICAP_XRESOLUTION, TWON_DONTCARE16, nullptr};
      if (Call(&sources_[static_cast<size_t>(index)], DG_CONTROL, DAT_CAPABILITY, MSG_GET, &cap) !=
              TWRC_SUCCESS ||
          cap.hContainer == nullptr) {
        return std::nullopt;
      }
      std::optional<Resolutions> offered;
      if (const void* container = ::GlobalLock(cap.hContainer)) {
        // The block's real size goes along, because the item count inside is only the source's
        // claim. The values are copied out before the block is unlocked and freed.
        offered = ReadResolutions(cap.ConType, container, ::GlobalSize(cap.hContainer));
        ::GlobalUnlock(cap.hContainer);
      }
      ::GlobalFree(cap.hContainer);
      return offered;
    });
  }

 protected:
  bool CanEnable(int source, bool show_ui) override {
    if (source < 0 || source >= SourceCount() || !opened_[static_cast<size_t>(source)])
      return false;
    const AcquireSettings settings = settings_;
    return OnTwainThread([this, source, show_ui, settings] {
      TW_IDENTITY* ds = &sources_[static_cast<size_t>(source)];
      if (!show_ui) {
        // The automatic scan's settings; a source that refuses one keeps its own.
        SetOneValue(ds, ICAP_SUPPORTEDSIZES, TWTY_UINT16, static_cast<TW_UINT32>(settings.paper));
        // Resolutions travel as TW_FIX32, unlike the paper size and orientation, which are plain
        // 16-bit numbers.
        SetOneValue(ds, ICAP_XRESOLUTION, TWTY_FIX32, Fix32(settings.resolution));
        SetOneValue(ds, ICAP_YRESOLUTION, TWTY_FIX32, Fix32(settings.resolution));
        SetOneValue(ds, ICAP_ORIENTATION, TWTY_UINT16,
                    static_cast<TW_UINT32>(settings.orientation));
      }
      {
        std::lock_guard guard(lock_);
        // Cleared before enabling, since a message left from an earlier acquisition would end the
        // wait for page 0 before this source is ready.
        ready_ = Ready::kNone;
      }
      TW_USERINTERFACE ui{};
      ui.ShowUI = show_ui ? TRUE : FALSE;
      ui.ModalUI = TRUE;
      ui.hParent = window_;
      const TW_UINT16 rc = Call(ds, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
      // TWRC_CHECKSTATUS also means enabled: the source could not hide its dialog as asked.
      if (rc != TWRC_SUCCESS && rc != TWRC_CHECKSTATUS) return false;
      // From here on ThreadMain offers each message to this source. The loop cannot fetch one in
      // between, as this task runs on its thread.
      enabled_ = source;
      return true;
    });
  }

  PageOutcome TransferPage(int /*source*/, int page, const AcquireSettings&) override {
    // Only the first page has to be announced. For later ones MSG_ENDXFER has already said that
    // another transfer is pending.
    if (page == 0) {
      // Wait for the source: a page is ready, or the user closed its dialog.
      std::unique_lock guard(lock_);
      changed_.wait(guard, [this] { return ready_ != Ready::kNone || closing_; });
      // The default outcome is kNoMorePages, so the worker ends without reporting a cancel.
      if (closing_) return {};
      // Takes the notice and resets it in one step under the lock, so it is used only once.
      const Ready ready = std::exchange(ready_, Ready::kNone);
      // The lock must be free before OnTwainThread: if the TWAIN thread were waiting for it in
      // Notice, it could never run the posted task, and both threads would hang.
      guard.unlock();
      if (ready == Ready::kClose) {
        OnTwainThread([this] { Disable(); });
        PageOutcome cancelled;
        cancelled.kind = PageOutcome::Kind::kCancelled;
        return cancelled;
      }
    }
    return OnTwainThread([this] { return TransferOne(); });
  }

  void DiscardPending(int /*source*/) override {
    // TransferOne leaves the source enabled while pages are pending, so after a stop the reset and
    // the disabling happen here.
    OnTwainThread([this] {
      if (enabled_ < 0) return;
      TW_PENDINGXFERS pending{};
      Call(&sources_[static_cast<size_t>(enabled_)], DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET,
           &pending);
      Disable();
    });
  }

 private:
  // What the source last announced: nothing, a page to transfer, or the wish to be closed.
  enum class Ready { kNone, kTransfer, kClose };

  // The source manager library: TWAINDSM.dll, else twain_32.dll, each looked for in the
  // Windows directory, the system directory and the program's directory, by full path; the
  // first that loads and has DSM_Entry is used. The current and the temporary directory are
  // not searched: a library that another program dropped there would be run.
  static DSMENTRYPROC FindEntry() {
    std::vector<std::wstring> dirs;
    wchar_t buffer[MAX_PATH] = {};
    // Zero means failure, and a value of MAX_PATH or more is the size that would have been needed;
    // only a length in between describes a filled buffer.
    if (UINT n = ::GetWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) {
      dirs.emplace_back(buffer, n);
    }
    if (UINT n = ::GetSystemDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) {
      dirs.emplace_back(buffer, n);
    }
    dirs.push_back(platform::ProgramDir().native());
    // The name is the outer loop, so a TWAINDSM.dll in the last directory still comes before a
    // twain_32.dll in the first.
    for (const wchar_t* name : {L"TWAINDSM.dll", L"twain_32.dll"}) {
      for (const auto& dir : dirs) {
        const std::filesystem::path file = std::filesystem::path(dir) / name;
        if (!platform::FileExists(file)) continue;
        HMODULE module = ::LoadLibraryW(file.c_str());
        if (module == nullptr) continue;  // another architecture's library
        if (FARPROC entry = ::GetProcAddress(module, "DSM_Entry")) {
          // The module stays loaded, because the returned address points into it.
          return reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(entry));
        }
        ::FreeLibrary(module);
      }
    }
    return nullptr;
  }

  // A resolution item as whole dots per inch: TW_FIX32 (its fraction rounded) or a whole
  // number type.
  static int WholeDpi(TW_UINT16 type, TW_UINT32 item) {
    if (type != TWTY_FIX32) return static_cast<int>(item);
    TW_FIX32 fix{};
    std::memcpy(&fix, &item, sizeof fix);
    // 0x8000 is one half: Whole 299 with Frac 0x8000 gives 300, with Frac 0x7FFF it stays 299.
    return fix.Whole + (fix.Frac >= 0x8000 ? 1 : 0);
  }

  static std::optional<Resolutions> ReadResolutions(TW_UINT16 con_type, const void* container,
                                                    size_t size) {
    Resolutions offered;
    if (con_type == TWON_RANGE && size >= sizeof(TW_RANGE)) {
      TW_RANGE range{};
      // Copied, not cast, so the packed container needs no particular alignment.
      std::memcpy(&range, container, sizeof range);
      offered.min = WholeDpi(range.ItemType, range.MinValue);
      offered.max = WholeDpi(range.ItemType, range.MaxValue);
      // A step below one half rounds to 0 and is raised to 1, so 0.25 lets every whole value count
      // as offered.
      offered.step = std::max(1, WholeDpi(range.ItemType, range.StepSize));
      return offered.max >= offered.min ? std::optional(offered) : std::nullopt;
    }
    if (con_type == TWON_ENUMERATION && size >= offsetof(TW_ENUMERATION, ItemList)) {
      TW_ENUMERATION head{};
      std::memcpy(&head, container, offsetof(TW_ENUMERATION, ItemList));
      const size_t item_size = head.ItemType == TWTY_UINT16 ? 2 : 4;
      const auto* items =
          static_cast<const uint8_t*>(container) + offsetof(TW_ENUMERATION, ItemList);
      for (size_t i = 0; i < head.NumItems; ++i) {
        // Stops at the end of the block whatever NumItems says. With 4-byte items and 22 bytes,
        // two fit (14 + 8 = 22) and a third would need 26.
        if (offsetof(TW_ENUMERATION, ItemList) + (i + 1) * item_size > size) break;
        // Starts at zero because a 2-byte item fills only the low half, Windows being
        // little-endian.
        TW_UINT32 item = 0;
        std::memcpy(&item, items + i * item_size, item_size);
        offered.list.push_back(WholeDpi(head.ItemType, item));
      }
      // An empty list must not be returned, as Resolutions would then read as a range from 0 to 0.
      if (!offered.list.empty()) return offered;
    }
    return std::nullopt;
  }

  // The counterpart of WholeDpi: Whole lands in the low 16 bits, so 300 becomes 0x0000012C.
  static TW_UINT32 Fix32(int value) {
    TW_FIX32 fix{static_cast<TW_INT16>(value), 0};
    TW_UINT32 item = 0;
    std::memcpy(&item, &fix, sizeof fix);
    return item;
  }

  // To be used on the TWAIN thread only. app_ is passed as the same object each time, because the
  // manager enters the application's Id in it when it is opened.
  TW_UINT16 Call(TW_IDENTITY* dest, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg, void* data) {
    return entry_(&app_, dest, dg, dat, msg, data);
  }

  // Has to follow the failed call directly, since the condition code describes the latest failure
  // and reading it clears it.
  TW_UINT16 Condition(TW_IDENTITY* dest) {
    TW_STATUS status{};
    Call(dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }

  void SetOneValue(TW_IDENTITY* ds, TW_UINT16 cap, TW_UINT16 type, TW_UINT32 item) {
    // GHND gives movable, zeroed memory, the kind of handle that a TWAIN container has to be.
    TW_CAPABILITY capability{cap, TWON_ONEVALUE, ::GlobalAlloc(GHND, sizeof(TW_ONEVALUE))};
    if (capability.hContainer == nullptr) return;
    if (auto* one = static_cast<TW_ONEVALUE*>(::GlobalLock(capability.hContainer))) {
      one->ItemType = type;
      one->Item = item;
      ::GlobalUnlock(capability.hContainer);
      // Sent after unlocking, as the source locks the handle itself. The answer is dropped, and
      // the block remains this side's to free.
      Call(ds, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    }
    ::GlobalFree(capability.hContainer);
  }

  void Disable() {
    // Makes a second call harmless to the source, so the several ways an acquisition can end may
    // each call this.
    if (enabled_ < 0) return;
    TW_USERINTERFACE ui{};
    ui.hParent = window_;
    Call(&sources_[static_cast<size_t>(enabled_)], DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS,
         &ui);
    enabled_ = -1;
  }

  // One native transfer and its end, on the TWAIN thread.
  PageOutcome TransferOne() {
    PageOutcome out;
    // No source is enabled any more, so the default outcome ends the acquisition.
    if (enabled_ < 0) return out;
    TW_IDENTITY* ds = &sources_[static_cast<size_t>(enabled_)];
    TW_HANDLE dib = nullptr;
    const TW_UINT16 rc = Call(ds, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    if (rc == TWRC_CANCEL) {
      // The source is in the transfer's state: the transfer is ended and what the feeder
      // still holds dropped before the source can be disabled.
      TW_PENDINGXFERS pending{};
      if (Call(ds, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS &&
          pending.Count != 0) {
        Call(ds, DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
      }
      Disable();
      out.kind = PageOutcome::Kind::kCancelled;
      return out;
    }
    if (rc == TWRC_XFERDONE) {
      try {
        out.image = DibToBitmap(static_cast<HGLOBAL>(dib));
        out.kind = PageOutcome::Kind::kImage;
      } catch (const std::exception&) {
        // A page that cannot be converted becomes an error event; the transfer is still closed
        // below and the following pages go on.
        out.kind = PageOutcome::Kind::kError;
        out.error = TWRC_FAILURE;
        out.additional = TWCC_BADVALUE;
      }
      // After a native transfer the memory belongs to the application, whether or not the
      // conversion worked.
      if (dib != nullptr) ::GlobalFree(dib);
    } else {
      out.kind = PageOutcome::Kind::kError;
      out.error = rc;
      // Asked before MSG_ENDXFER below, which could replace the condition code.
      out.additional = Condition(ds);
    }
    TW_PENDINGXFERS pending{};
    // Each transfer must be closed before the next can begin; the same call reports how many are
    // left.
    out.more_pages =
        Call(ds, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending) == TWRC_SUCCESS &&
        pending.Count != 0;
    // After the last page the source is disabled at once, so the worker needs no further call to
    // end the acquisition.
    if (!out.more_pages) Disable();
    return out;
  }

  template <typename Fn>
  auto OnTwainThread(Fn fn) -> decltype(fn()) {
    // On the TWAIN thread the function runs directly; a posted task would wait for the very thread
    // that is waiting for it.
    if (std::this_thread::get_id() == thread_.get_id()) return fn();
    // The task also carries an exception thrown by `fn` back to the caller, where result.get()
    // throws it again.
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    // std::function needs a copyable target and a packaged_task can only be moved, hence the
    // wrapper that refers to it.
    std::function<void()> run = [&task] { task(); };
    // The message carries the address of a local, which stays valid because result.get() below
    // blocks until the task has run.
    if (!::PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(&run))) {
      throw std::runtime_error("the scanner thread is gone");
    }
    return result.get();
  }

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Handled in the window procedure, not in ThreadMain's loop, so tasks also run while another
    // message loop on this thread, such as a modal dialog's, dispatches messages.
    if (message == kRunTask) {
      (*reinterpret_cast<std::function<void()>*>(lparam))();
      return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
  }

  void ThreadMain(std::promise<void>& up) {
    thread_id_ = ::GetCurrentThreadId();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"QuilmoTwain";
    ::RegisterClassW(&window_class);
    window_ = ::CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                nullptr, window_class.hInstance, nullptr);
    // Set also when no window could be created, or LoadSourceManager would wait for ever.
    up.set_value();
    if (window_ == nullptr) return;
    MSG msg;
    // GetMessageW returns 0 for the WM_QUIT that the destructor posts and -1 on an error; both end
    // the thread.
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // The program's own tasks are not offered to the source, which has no use for them.
      if (enabled_ >= 0 && msg.message != kRunTask) {
        TW_EVENT event{&msg, MSG_NULL};
        if (Call(&sources_[static_cast<size_t>(enabled_)], DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT,
                 &event) == TWRC_DSEVENT) {
          Notice(event.TWMessage);
          // A message the source has taken must not be dispatched a second time.
          continue;
        }
      }
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

  void Notice(TW_UINT16 message) {
    const Ready ready = message == MSG_XFERREADY    ? Ready::kTransfer
                        : message == MSG_CLOSEDSREQ ? Ready::kClose
                                                    : Ready::kNone;
    // Most events carry MSG_NULL; storing that would wipe out a notice the worker has not yet
    // picked up.
    if (ready == Ready::kNone) return;
    {
      std::lock_guard guard(lock_);
      ready_ = ready;
    }
    changed_.notify_all();
  }

  TW_IDENTITY app_ = [] {
    TW_IDENTITY id{};
    id.Version.MajorNum = 1;
    id.Version.MinorNum = 0;
    id.Version.Language = TWLG_USERLOCALE;
    id.Version.Country = TWCY_USA;
    CopyText(id.Version.Info, "Application name");
    id.ProtocolMajor = TWON_PROTOCOLMAJOR;
    id.ProtocolMinor = TWON_PROTOCOLMINOR;
    id.SupportedGroups = DG_CONTROL | DG_IMAGE;
    CopyText(id.Manufacturer, "Application manufacturer");
    CopyText(id.ProductFamily, "App product family");
    CopyText(id.ProductName, "App product name");
    return id;
  }();
  DSMENTRYPROC entry_ = nullptr;
  std::thread thread_;
  // Lets the destructor post WM_QUIT to the thread after its window has been destroyed.
  DWORD thread_id_ = 0;
  HWND window_ = nullptr;
  bool dsm_open_ = false;
  bool listed_ = false;
  std::vector<TW_IDENTITY> sources_;
  std::vector<bool> opened_;
  int enabled_ = -1;  // the enabled source, only touched on the TWAIN thread

  // Guards ready_ and closing_, the two values that changed_ announces; the lists and enabled_ are
  // not covered by it.
  std::mutex lock_;
  std::condition_variable changed_;
  Ready ready_ = Ready::kNone;
  bool closing_ = false;
};

}  // namespace

std::unique_ptr<SourceManager> CreateSystemSourceManager() {
  // Nothing is loaded or started yet; that begins with LoadSourceManager.
  return std::make_unique<TwainSourceManager>();
}

}  // namespace quilmo::scan
