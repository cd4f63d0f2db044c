// An in-memory source manager for tests: sources that open or not, enable or not, and
// deliver pages, errors or a cancel, as scripted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "scan/source/source_manager.h"

namespace quilmo::test {

struct FakeSource {
  std::string name;
  bool can_open = true;
  bool can_enable = true;
  std::vector<scan::PageOutcome> pages;  // what each transfer gives, in order
};

class FakeSourceManager : public scan::SourceManager {
 public:
  bool load_ok = true;
  bool open_ok = true;
  std::vector<FakeSource> sources;
  // With no value here the fake reports that a source offers no resolutions.
  std::optional<scan::Resolutions> resolutions;  // what every source offers

  // What the tool did.
  std::vector<int> enabled;           // sources enabled, in order
  // Filled together with `enabled`, so entry i of both lists belongs to the same enabling.
  std::vector<bool> enabled_with_ui;  // their ShowUI
  scan::AcquireSettings last_settings;
  // Counts every request for a page, including one past the end of the script.
  int transfers = 0;
  bool discarded = false;

  bool LoadSourceManager() override { return load_ok; }
  bool OpenSourceManager() override { return open_ok; }
  int SourceCount() override { return static_cast<int>(sources.size()); }
  std::string SourceFullName(int index) override {
    // An index outside the list throws std::out_of_range, so a wrong index ends the test instead
    // of reading past the sources.
    return sources.at(static_cast<size_t>(index)).name;
  }
  std::string SourceName(int index) override {
    return SourceFullName(index).substr(0, scan::kMaxSourceName);
  }
  // The selection is range-checked first, so a selection of -1 or one past the last source gives
  // false and never indexes the list.
  bool OpenSource() override {
    const int s = SelectedSource();
    return s >= 0 && s < SourceCount() && sources[static_cast<size_t>(s)].can_open;
  }
  bool HasOwnDialog() const override { return true; }
  std::optional<scan::Resolutions> OfferedResolutions() override { return resolutions; }

  // The image is taken by value and moved on, so a caller that passes a temporary pays for no
  // copy.
  static scan::PageOutcome Page(Bitmap image, bool more = false) {
    scan::PageOutcome p;
    p.kind = scan::PageOutcome::Kind::kImage;
    p.image = std::move(image);
    p.more_pages = more;
    return p;
  }
  static scan::PageOutcome Error(int code) {
    scan::PageOutcome p;
    p.kind = scan::PageOutcome::Kind::kError;
    p.error = code;
    return p;
  }
  static scan::PageOutcome Cancel() {
    scan::PageOutcome p;
    p.kind = scan::PageOutcome::Kind::kCancelled;
    return p;
  }

 protected:
  // Only a successful enabling is recorded. The settings are copied at that moment, so later
  // changes to the manager's own do not show in `last_settings`.
  bool CanEnable(int source, bool show_ui) override {
    const bool ok = sources.at(static_cast<size_t>(source)).can_enable;
    if (ok) {
      enabled.push_back(source);
      enabled_with_ui.push_back(show_ui);
      last_settings = settings_;
    }
    return ok;
  }
  // `page` counts from 0. After the last scripted page comes a default-made outcome, and the
  // settings have no influence on the result.
  scan::PageOutcome TransferPage(int source, int page, const scan::AcquireSettings&) override {
    ++transfers;
    const auto& pages = sources.at(static_cast<size_t>(source)).pages;
    if (page >= static_cast<int>(pages.size())) return {};
    return pages[static_cast<size_t>(page)];
  }
  void DiscardPending(int) override { discarded = true; }
};

}  // namespace quilmo::test
