// The host's progress callback for every test program: the native tests, the fuzz targets and the
// Wine hosts. RecordProgress keeps each report in the log of the call in progress on the calling
// thread and answers as that log asks. Header-only, and needing nothing but the host interface's
// types, so that the fuzz targets (no test framework) and the mingw-built Wine hosts include it
// as the native tests do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include "plugin/spi_types.h"

namespace tavik::test {

// One call of the callback.
struct ProgressReport {
  std::int32_t done = 0;
  std::int32_t total = 0;
  HostUserData userData = 0;
  bool operator==(const ProgressReport&) const = default;
};

// What the callback saw during one call into the plug-in, and when it asks the plug-in to stop.
struct ProgressLog {
  std::vector<ProgressReport> reports;
  // The report, counted from 1, that is answered nonzero (stop); 0: every report is answered 0.
  std::size_t stopAt = 0;

  // The (done, total) of every report: what calls made with different user data can compare.
  std::vector<std::pair<int, int>> Steps() const {
    std::vector<std::pair<int, int>> steps;
    for (const ProgressReport& report : reports) steps.emplace_back(report.done, report.total);
    return steps;
  }

  // True when every report carried `userData`, the value the call passed.
  bool AllCarried(HostUserData userData) const {
    for (const ProgressReport& report : reports) {
      if (report.userData != userData) return false;
    }
    return true;
  }
};

namespace progress_detail {
// The callback is a plain function, and the user data belongs to the test under study, so the
// log of the call in progress is found here; one per thread, for calls made on several at once.
inline thread_local ProgressLog* gCurrentLog = nullptr;
}  // namespace progress_detail

// Makes `log` the one RecordProgress writes to on this thread while the object lives: around one
// call into the plug-in. Restores the previous log afterwards.
class RecordingProgress {
 public:
  explicit RecordingProgress(ProgressLog& log) : previous_(progress_detail::gCurrentLog) {
    progress_detail::gCurrentLog = &log;
  }
  RecordingProgress(const RecordingProgress&) = delete;
  RecordingProgress& operator=(const RecordingProgress&) = delete;
  ~RecordingProgress() { progress_detail::gCurrentLog = previous_; }

 private:
  ProgressLog* previous_;
};

// The callback, with the host interface's calling convention: appends the report to this thread's
// current log and answers 1 to its stopAt-th report, 0 to the others. Without a current log
// (a report after the call returned) it records nothing and answers 0.
inline std::int32_t SPI_CALL RecordProgress(std::int32_t done, std::int32_t total, HostUserData userData) {
  ProgressLog* log = progress_detail::gCurrentLog;
  if (log == nullptr) return 0;
  log->reports.push_back({done, total, userData});
  return log->reports.size() == log->stopAt ? 1 : 0;
}

#if defined(_WIN32)
// In the Wine hosts this callback stands where a viewer's WINAPI callback stands, so its convention
// is stated here on its own terms rather than only through the plug-in's SPI_CALL: were SPI_CALL
// wrong, the plug-in and its test would otherwise agree on the same mistake.
static_assert(std::is_same_v<decltype(&RecordProgress),
                             std::int32_t(__stdcall*)(std::int32_t, std::int32_t, HostUserData)>,
              "the host's callback has the Windows API calling convention");
#endif

}  // namespace tavik::test
