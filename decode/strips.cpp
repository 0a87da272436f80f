// The driver of large non-interlaced pictures on several processors: the rows are unfiltered
// whole, in place, in column strips, one thread a strip, and each strip converted into its part
// of the bitmap row by the form's converter (rows/convert.h).
//
//            strip 0        strip 1        strip 2
//   row r-1  [ done     ]  [ done     ]  [ done     ]
//   row r    [ done     ]  [ working  ]  [ waits    ]   a Sub, Average or Paeth row: strip k
//                                                        takes its left neighbour, the last
//                                                        pixel of strip k - 1, once that strip
//                                                        has finished the row
//
// Up and None rows need nothing to their left and go on without waiting; every strip's row above
// lies in its own columns, done by its own thread before. The rows come from the whole-stream
// inflate (all of them in memory), or from a ring of rows that an inflating thread fills with
// zlib's streaming inflate, a slot being filled again once every strip is past the row after it
// (the slot's row is that row's prior row).
//
// The helper threads start before the image data is read. While the calling thread gathers
// and inflates it they sleep, but for one job: the whole-stream path's fresh blocks (the bitmap,
// a memory image's copy of the image data, the rows) are touched page by page by all of them
// before they are written (FirstTouch), and on the streaming path the strips' own writes touch
// the bitmap's pages, so that the system's first-touch faults spread over the threads. A thread
// that waits spins a little, then sleeps on its wake-up signal until the thread that makes the
// progress it waits for raises it (the table at StripWork).
//
// The calling thread works the last strip and is the only one that speaks to the host: it
// reports the progress of the one-thread drivers (decode/row_progress.h) as its strip completes
// the rows, and when the host asks to stop, or the inflating thread meets damaged data, every
// thread stops and the code is the one the one-thread driver would give at that row. A thread
// that cannot be started leaves its strip to the others, down to the calling thread alone.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decode/decode_session.h"
#include "decode/drivers.h"
#include "decode/row_progress.h"
#include "platform/platform.h"
#include "rows/convert.h"

namespace tavik {
namespace {

// The ring of the streaming path: enough rows for every strip to lag a little, within a few MiB.
// Rows too wide for kFewestRingRows of them to fit stay on one thread (StripThreadsFor): their
// ring would cost several rows beside what one thread takes, more than a process may have.
constexpr std::size_t kRingBytes = std::size_t{4} << 20;
constexpr std::size_t kFewestRingRows = 4;
constexpr std::size_t kMostRingRows = 64;
constexpr std::size_t kWidestRingRow = kRingBytes / kFewestRingRows;

// A waiting thread spins this many times before it sleeps. Every wait has a waker (the table at
// StripWork), so a sleep ends when it is raised; the nap, the longest a sleep lasts before the
// thread looks again at what it waits for, is only a safety net: a raise that went missing would
// cost a nap, never a hang.
constexpr int kSpinsBeforeSleep = 1000;
constexpr std::uint32_t kNapMilliseconds = 10;

// The inflating thread, the slowest of the streaming path, announces its rows to strip 0 once
// every this many rows only: a system call a row would slow it down, while a strip woken a few
// rows later catches up at once. Strip 0 never sleeps long on a row it could work: the inflating
// thread also wakes it before it waits for a slot and after the last row.
constexpr std::int32_t kRowsPerWake = 8;

// The first-touch share of a thread: whole pages of the x86 page size.
constexpr std::size_t kPageBytes = 4096;

// A short pause in a spin loop (x86's PAUSE), which lets the core's other work go on.
inline void PauseInSpin() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_ia32_pause();
#endif
}

// Bit 0 of the filter-type byte tells the filters that take the pixel to the left: Sub (1),
// Average (3), and Paeth (4, and 5 to 255, which are read as Paeth) all do; None (0) and Up (2)
// do not.
constexpr bool NeedsLeft(std::uint8_t filterType) { return filterType != kFilterNone && filterType != kFilterUp; }

struct Strip {
  std::uint32_t firstPixel;
  std::uint32_t pixels;
  std::size_t firstByte;  // of the PNG row's data
  std::size_t endByte;
  std::size_t outOffset;  // in the DIB row
};

// How a waiting thread is woken: its signal, and whether it sleeps (or is about to) on it. One a
// cache line, so that a thread going to sleep does not disturb the others' lines.
struct Sleeper {
  alignas(64) std::atomic<bool> asleep{false};
  platform::WakeHandle signal = 0;  // 0: the thread gives its processor away instead
};

// The first-touch job: a block whose pages the threads share out, in rounds.
struct TouchJob {
  std::uint8_t* block = nullptr;
  std::size_t bytes = 0;
  std::int32_t shares = 0;  // the helpers' and, the last, the calling thread's
  std::atomic<std::int32_t> round{0};
  std::atomic<std::int32_t> sharesDone{0};
};

// A row of the ring or of the zero row: the row and the spare bytes behind it that the
// unfiltering may read, rounded up to 8 so that every slot starts as aligned as the first.
constexpr std::size_t SlotBytes(std::size_t rowLength) {
  return (rowLength + kRowSpareBytes + 7) & ~std::size_t{7};
}

// ---- The shared state -----------------------------------------------------------------------------
// Everything the threads of one decode share, and who hands what to whom. Rows are indexed from
// 0, and every counter counts rows: rowsDone[k] > r says that strip k has done row r.
//
//   shared variable    written by             waited for by             its writer then wakes
//   touch.round        the calling thread,    the helpers, until the    every sleeper
//                      at a first-touch       strips are planned
//                      round (the job's
//                      fields before it)
//   touch.sharesDone   each helper, after     the calling thread        the calling thread
//                      its share of a round
//   stripCount         the calling thread,    the helpers, before       every sleeper
//                      once the image data    their first row
//                      is reached (strips,
//                      bitmap, rows before)
//   rowsInflated       the inflating thread   every strip of the        strip 0: every kRowsPerWake
//                      (the calling thread    streaming path, before    rows, before it waits for
//                      when no thread of      each row                  a slot, after the last row
//                      its own could start)                             (the calling thread: every
//                                                                       row)
//   rowsDone[k]        strip k's thread,      strip k + 1, before a     strip k + 1, and the
//                      after each row         row that takes its left   inflating thread
//                                             neighbour; the inflating
//                                             thread, for a free slot
//   failedRow          the inflating thread,  the strips waiting for    every sleeper
//                      at the row it cannot   that row
//                      give (failure before)
//   stop               the calling thread,    every wait                every sleeper
//                      when the decode ends
//                      early
//
// So every wait has a waker. A strip k + 1 that waits for row r to be inflated is woken by strip
// k, which finishes the row only after it is; strip 0 by the next announcement, which the
// inflating side makes before it waits for anything itself (the calling thread, which waits for
// the strips to its left after each row, announces every row).
struct StripWork {
  StripWork(const DecodeJob& job, DecodeSession& decodeSession)
      : conversion(SelectConversion(job.picture, job.options.mmxMode)),
        context(&decodeSession.Conversion()),
        stride(static_cast<std::size_t>(job.picture.stride)),
        rowLength(PngRowLength(job.picture, job.picture.width)),
        height(static_cast<std::int32_t>(job.picture.height)),
        ringRows(static_cast<std::int32_t>(std::min(kRingBytes / rowLength, kMostRingRows))),
        slotBytes(SlotBytes(rowLength)),
        dibPixelBytes(job.picture.dibBits / 8),
        session(&decodeSession) {}

  // Set before any thread starts.
  Conversion conversion;
  const ConversionContext* context;
  std::size_t stride;
  std::size_t rowLength;    // filter-type byte and data
  std::int32_t height;
  std::int32_t ringRows;    // at least kFewestRingRows: no row is wider than kWidestRingRow
  std::size_t slotBytes;    // of the zero row and of every slot of the ring
  std::ptrdiff_t dibPixelBytes;  // the converters' step: 0 for packed 1- and 4-bit pixels, where they do not step
  DecodeSession* session;   // the streaming path's inflate, used by the inflating thread alone
  std::int32_t rowsPerWake = kRowsPerWake;  // 1 once the calling thread inflates

  // Set once the image data is reached, before stripCount.
  std::uint8_t* pixels = nullptr;  // the bitmap: row r at pixels + (height - 1 - r) * stride
  const std::uint8_t* zeroRow = nullptr;  // the prior row of the first row: rowLength zero bytes
  std::uint8_t* wholeRows = nullptr;  // the whole-stream path's rows; null: the ring
  std::uint8_t* ring = nullptr;       // the streaming path's ring of ringRows slots
  std::array<Strip, kMaxDecodeThreads> strips{};

  std::atomic<std::int32_t> stripCount{0};  // 0 until the strips are planned
  std::array<std::atomic<std::int32_t>, kMaxDecodeThreads> rowsDone{};
  std::atomic<std::int32_t> rowsInflated{0};
  std::atomic<std::int32_t> failedRow{-1};  // the row the inflate could not give, or -1
  SpiResult failure = SPI_OK;                 // its code, written before failedRow
  std::atomic<bool> stop{false};

  TouchJob touch;
  // The strips' threads, then the inflating thread.
  std::array<Sleeper, kMaxDecodeThreads + 1> sleepers;

  std::uint8_t* RowAt(std::int32_t r) const {
    if (wholeRows != nullptr) return wholeRows + static_cast<std::size_t>(r) * rowLength;
    return ring + static_cast<std::size_t>(r % ringRows) * slotBytes;
  }
};

constexpr std::size_t kInflaterSleeper = kMaxDecodeThreads;

// Wakes a thread if it sleeps, after the caller's progress is stored. Every access to the shared
// counters and flags is sequentially consistent: beyond handing over the rows (which release and
// acquire would do), that orders a sleeper's flag against the progress it waits for, so that
// either its look at the progress, made after its flag, sees it, or this look sees the flag.
void WakeIfAsleep(Sleeper& sleeper) {
  if (sleeper.asleep.load()) platform::RaiseWakeSignal(sleeper.signal);
}

// Wakes every thread that sleeps: for the changes every thread waits for (a first-touch round,
// the plan, the stop, a failed inflate).
void WakeSleepers(StripWork& work) {
  for (Sleeper& sleeper : work.sleepers) WakeIfAsleep(sleeper);
}

// Waits until ready() holds; false when the decode stops first.
template <class Ready>
bool WaitUntil(StripWork& work, Sleeper& me, Ready&& ready) {
  for (int spins = 0;; ++spins) {
    if (ready()) return true;
    if (work.stop.load()) return false;
    if (spins < kSpinsBeforeSleep) {
      PauseInSpin();
    } else if (me.signal == 0) {
      platform::YieldThread();
    } else {
      me.asleep.store(true);
      if (!ready() && !work.stop.load()) platform::SleepOnWakeSignal(me.signal, kNapMilliseconds);
      me.asleep.store(false);
    }
  }
}

// Ends the decode early: every thread stops where it is.
void StopEveryThread(StripWork& work) {
  work.stop.store(true);
  WakeSleepers(work);
}

// ---- First touch ----------------------------------------------------------------------------------
// Share k of the job's block: whole pages, the last share taking the rest.
void TouchShare(const TouchJob& touch, std::int32_t k) {
  const std::size_t pages = (touch.bytes + kPageBytes - 1) / kPageBytes;
  const auto shares = static_cast<std::size_t>(touch.shares);
  const std::size_t first = pages * static_cast<std::size_t>(k) / shares;
  const std::size_t end = pages * static_cast<std::size_t>(k + 1) / shares;
  for (std::size_t page = first; page < end; ++page) touch.block[page * kPageBytes] = 0;
}

// The calling thread's side: hands the pages to every thread of the decode, itself included.
class SharedFirstTouch final : public FirstTouch {
 public:
  SharedFirstTouch(StripWork& work, std::int32_t helpers) : work_(work), helpers_(helpers) {}

  void TouchPages(std::uint8_t* block, std::size_t bytes) override {
    TouchJob& touch = work_.touch;
    touch.block = block;
    touch.bytes = bytes;
    touch.shares = helpers_ + 1;
    touch.sharesDone.store(0);
    touch.round.fetch_add(1);
    WakeSleepers(work_);
    TouchShare(touch, helpers_);
    Sleeper& me = work_.sleepers[static_cast<std::size_t>(helpers_)];
    WaitUntil(work_, me, [&] { return touch.sharesDone.load() == helpers_; });
  }

 private:
  StripWork& work_;
  std::int32_t helpers_;
};

// ---- The inflating side (the streaming path) ------------------------------------------------------
// Row r goes into its slot once every strip has finished row r - ringRows + 1, the last row
// that takes the slot's previous row as its prior row. False once the decode stops or the
// inflate fails (failedRow then says where, and why).
bool InflateRow(StripWork& work, std::int32_t r) {
  const std::int32_t freedAfter = r - work.ringRows + 1;
  const std::int32_t strips = work.stripCount.load();
  const auto slotFree = [&] {
    for (std::int32_t k = 0; k < strips; ++k) {
      if (work.rowsDone[static_cast<std::size_t>(k)].load() <= freedAfter) return false;
    }
    return true;
  };
  if (!slotFree()) {
    WakeIfAsleep(work.sleepers[0]);  // the strips may sleep through rows not yet announced
    if (!WaitUntil(work, work.sleepers[kInflaterSleeper], slotFree)) return false;
  }
  std::uint8_t* row = work.RowAt(r);
  const SpiResult filled = work.session->NextRow(row, work.rowLength, false, r + 1 == work.height);
  if (filled != SPI_OK) {
    work.failure = filled;
    work.failedRow.store(r);
    WakeSleepers(work);
    return false;
  }
  work.rowsInflated.store(r + 1);
  if ((r + 1) % work.rowsPerWake == 0 || r + 1 == work.height) WakeIfAsleep(work.sleepers[0]);
  return true;
}

void InflateAllRows(void* context) {
  auto& work = *static_cast<StripWork*>(context);
  for (std::int32_t r = 0; r < work.height && InflateRow(work, r); ++r) {
  }
}

// ---- The strips -----------------------------------------------------------------------------------
// Strip k of row r: SPI_OK once done; otherwise the decode stopped (SPI_ABORTED here means only
// that), or the inflate failed at this row (its code).
SpiResult WorkRow(StripWork& work, std::int32_t k, std::int32_t r) {
  // A strip that waits for nothing (strip 0 of the whole-stream rows, any strip of None and Up
  // rows) may be far ahead of the calling thread: it looks at the stop before every row, so
  // that the host's answer ends the decode at once.
  if (work.stop.load()) return SPI_ABORTED;
  Sleeper& me = work.sleepers[static_cast<std::size_t>(k)];
  if (work.wholeRows == nullptr) {
    const bool inflated = WaitUntil(work, me, [&] {
      return work.rowsInflated.load() > r ||
             work.failedRow.load() == r;
    });
    if (!inflated) return SPI_ABORTED;
    if (work.rowsInflated.load() <= r) return work.failure;
  }
  std::uint8_t* row = work.RowAt(r);
  const std::uint8_t* prior = r == 0 ? work.zeroRow : work.RowAt(r - 1);
  if (k > 0 && NeedsLeft(row[0])) {
    const auto& left = work.rowsDone[static_cast<std::size_t>(k - 1)];
    if (!WaitUntil(work, me, [&] { return left.load() > r; })) return SPI_ABORTED;
  }
  const Strip& strip = work.strips[static_cast<std::size_t>(k)];
  work.conversion.unfilterRange(row, prior, strip.firstByte, strip.endByte);
  std::uint8_t* out = work.pixels + static_cast<std::size_t>(work.height - 1 - r) * work.stride + strip.outOffset;
  work.conversion.convert(out, row + 1 + strip.firstByte, static_cast<std::int32_t>(strip.pixels),
                          work.dibPixelBytes, *work.context);
  work.rowsDone[static_cast<std::size_t>(k)].store(r + 1);
  if (k + 1 < work.stripCount.load()) WakeIfAsleep(work.sleepers[static_cast<std::size_t>(k + 1)]);
  if (work.wholeRows == nullptr) WakeIfAsleep(work.sleepers[kInflaterSleeper]);
  return SPI_OK;
}

// A helper thread's strip: its index comes with the job.
struct StripThread {
  StripWork* work;
  std::int32_t strip;
  platform::ThreadJob job;
  platform::ThreadHandle handle = 0;
};

// Touches its share of each first-touch round until the strips are planned, then works its strip.
void WorkStrip(void* context) {
  auto& thread = *static_cast<StripThread*>(context);
  StripWork& work = *thread.work;
  Sleeper& me = work.sleepers[static_cast<std::size_t>(thread.strip)];
  for (std::int32_t rounds = 0;;) {
    const bool woken = WaitUntil(work, me, [&] {
      return work.touch.round.load() != rounds ||
             work.stripCount.load() != 0;
    });
    if (!woken) return;
    if (work.touch.round.load() == rounds) break;  // the strips are planned
    ++rounds;
    TouchShare(work.touch, thread.strip);
    Sleeper& caller = work.sleepers[static_cast<std::size_t>(work.touch.shares - 1)];
    work.touch.sharesDone.fetch_add(1);
    WakeIfAsleep(caller);
  }
  for (std::int32_t r = 0; r < work.height; ++r) {
    if (WorkRow(work, thread.strip, r) != SPI_OK) return;
  }
}

// The strips of `threads` threads over a row of `width` pixels, as equal as the alignment lets
// them be, the last taking the rest (and a partial last byte); the helpers begin once they see
// them.
void PlanStrips(StripWork& work, const PictureHeader& picture, std::int32_t threads) {
  const int pngBits = BitsOfFormat(picture.format).png;
  const std::uint32_t share = (picture.width / static_cast<std::uint32_t>(threads)) / kSmallestAlignedStripPixels * kSmallestAlignedStripPixels;
  for (std::int32_t k = 0; k < threads; ++k) {
    Strip& strip = work.strips[static_cast<std::size_t>(k)];
    strip.firstPixel = static_cast<std::uint32_t>(k) * share;
    strip.pixels = k + 1 == threads ? picture.width - strip.firstPixel : share;
    strip.firstByte = static_cast<std::size_t>(std::uint64_t{strip.firstPixel} * static_cast<std::uint32_t>(pngBits) / 8);
    strip.endByte = k + 1 == threads ? work.rowLength - 1
                                     : static_cast<std::size_t>(PngRowBytes(strip.firstPixel + strip.pixels, picture.format));
    strip.outOffset = static_cast<std::size_t>(std::uint64_t{strip.firstPixel} * static_cast<std::uint32_t>(picture.dibBits) / 8);
  }
  work.stripCount.store(threads);
  WakeSleepers(work);
}

// ---- Set-up ---------------------------------------------------------------------------------------
// The row memory, once the image data is reached: the zero row and, on the streaming path, the
// ring behind it, slots of one size.
bool TakeRows(StripWork& work, DecodeSession& session) {
  const bool streaming = session.WholeRows() == nullptr;
  const std::size_t slots = 1 + (streaming ? static_cast<std::size_t>(work.ringRows) : 0);
  std::uint8_t* memory = session.TakeRowMemory(slots * work.slotBytes, false);
  if (memory == nullptr) return false;
  std::memset(memory, 0, work.slotBytes);
  work.zeroRow = memory;
  work.wholeRows = session.WholeRows();
  work.ring = streaming ? memory + work.slotBytes : nullptr;
  return true;
}

// The signals of the sleepers a decode uses, made at its start and closed at its end.
class WakeSignals {
 public:
  WakeSignals(StripWork& work, std::int32_t strips) : work_(work), strips_(strips) {
    for (std::int32_t k = 0; k < strips_; ++k) SleeperOf(k).signal = platform::CreateWakeSignal();
    work_.sleepers[kInflaterSleeper].signal = platform::CreateWakeSignal();
  }
  WakeSignals(const WakeSignals&) = delete;
  WakeSignals& operator=(const WakeSignals&) = delete;
  ~WakeSignals() {
    for (std::int32_t k = 0; k < strips_; ++k) platform::CloseWakeSignal(SleeperOf(k).signal);
    platform::CloseWakeSignal(work_.sleepers[kInflaterSleeper].signal);
  }

 private:
  Sleeper& SleeperOf(std::int32_t k) { return work_.sleepers[static_cast<std::size_t>(k)]; }
  StripWork& work_;
  std::int32_t strips_;
};

// ---- Starting and joining the threads -------------------------------------------------------------
// The threads of a decode beside the calling thread: the helpers, started at once, before the
// image data is read, and the inflating thread of the streaming path. Every one is joined when
// the owner goes, whichever way the decode ends: stopped first, unless the calling thread has done
// its last row and lets them finish theirs. Made after the wake-up signals, and so gone before
// them.
class DecodeThreads {
 public:
  // At most threads - 1 helpers, strips 0, 1, ...; one that cannot start leaves the rest.
  DecodeThreads(StripWork& work, std::int32_t threads) : work_(work) {
    for (; helpers_ + 1 < threads; ++helpers_) {
      StripThread& thread = helperThreads_[static_cast<std::size_t>(helpers_)];
      thread.work = &work;
      thread.strip = helpers_;
      thread.job = {WorkStrip, &thread};
      thread.handle = platform::StartThread(&thread.job);
      if (thread.handle == 0) break;
    }
  }
  DecodeThreads(const DecodeThreads&) = delete;
  DecodeThreads& operator=(const DecodeThreads&) = delete;
  ~DecodeThreads() {
    if (!finishing_) StopEveryThread(work_);
    platform::JoinThread(inflater_);
    for (std::int32_t k = 0; k < helpers_; ++k) platform::JoinThread(helperThreads_[static_cast<std::size_t>(k)].handle);
  }

  // The helpers that started: the calling thread works the strip after theirs.
  std::int32_t Helpers() const { return helpers_; }
  // The inflating thread, once the strips are planned; false when it cannot start.
  bool StartInflater() {
    inflater_ = platform::StartThread(&inflateJob_);
    return inflater_ != 0;
  }
  // The calling thread has done its last row: the others finish theirs (strips that wait for no
  // neighbour may lag behind it) before they are joined.
  void LetThemFinish() { finishing_ = true; }

 private:
  StripWork& work_;
  std::array<StripThread, kMaxDecodeThreads> helperThreads_{};
  std::int32_t helpers_ = 0;
  platform::ThreadJob inflateJob_{InflateAllRows, &work_};
  platform::ThreadHandle inflater_ = 0;
  bool finishing_ = false;
};

// ---- The calling thread ---------------------------------------------------------------------------
// The last strip, row by row, with the inflate when no thread of its own does it, and the
// progress of the one-thread drivers. SPI_OK once its last row is done, else the code of the
// row where the decode ends.
SpiResult WorkLastStrip(StripWork& work, std::int32_t strip, bool inflateHere, DecodeSession& session,
                        RowProgress& progress) {
  for (std::int32_t r = 0;; ++r) {
    if (inflateHere && !InflateRow(work, r)) return work.failure;
    if (const SpiResult worked = WorkRow(work, strip, r); worked != SPI_OK) return worked;
    if (r + 1 == work.height) return SPI_OK;
    if (const SpiResult reported = progress.AfterRows(session, r + 1); reported != SPI_OK) return reported;
  }
}

// The decode from the image data on, on the threads that start beside the calling thread:
// SPI_OK once every row is done, else the code the one-thread driver gives. Every thread is
// joined when it returns.
SpiResult DecodeOnThreads(const PictureHeader& picture, const DriverPlan& plan, StripWork& work,
                          DecodeSession& session, RowProgress& progress) {
  const WakeSignals signals(work, plan.threads);
  DecodeThreads threads(work, plan.threads);
  SharedFirstTouch firstTouch(work, threads.Helpers());
  session.SetFirstTouch(&firstTouch);

  const auto height = static_cast<std::size_t>(picture.height);
  const std::size_t pixelBytes = PixelBlockBytes(plan.pixelBlock, height, work.stride);
  const SpiResult started = session.StartImageData(progress.Total(), pixelBytes, work.rowLength * height,
                                                   [&](DecodeSession& s) { return TakeRows(work, s); });
  session.SetFirstTouch(nullptr);  // the whole stream is inflated, if ever, by now
  if (started != SPI_OK) return started;

  work.pixels = session.Pixels();
  PlanStrips(work, picture, threads.Helpers() + 1);
  const bool inflateHere = work.wholeRows == nullptr && !threads.StartInflater();
  // The calling thread waits for the strips to its left right after each row it inflates.
  if (inflateHere) work.rowsPerWake = 1;
  const SpiResult result = WorkLastStrip(work, threads.Helpers(), inflateHere, session, progress);
  if (result == SPI_OK) threads.LetThemFinish();
  return result;
}

}  // namespace

std::int32_t StripThreadsFor(const DecodeJob& job, std::size_t pixelBytes) {
  const PictureHeader& picture = job.picture;
  if (picture.interlaced) return 1;
  const ThreadPolicy& policy = job.options.threading;
  const std::size_t rowLength = PngRowLength(picture, picture.width);
  const std::uint64_t filteredBytes = std::uint64_t{rowLength} * picture.height;
  if (policy.threads == kThreadsOne || filteredBytes < policy.minimumBytes || rowLength > kWidestRingRow) return 1;
  std::uint32_t threads = policy.threads;
  if (threads == kThreadsAutomatic) {
    const bool inflatingThread =
        !WholeStreamWanted(job, filteredBytes, pixelBytes) || WholeRowsBlockBytes(filteredBytes) > kWholeStreamCeiling;
    const std::uint32_t processors = platform::AvailableProcessors();
    const std::uint32_t forStrips = inflatingThread && processors > kProcessorsOfTheInflatingThread
                                        ? processors - kProcessorsOfTheInflatingThread
                                        : processors;
    threads = std::min(forStrips, kAutomaticThreads);
  }
  threads = std::min(threads, static_cast<std::uint32_t>(kMaxDecodeThreads));
  // Every strip at least as wide as the policy says, and aligned.
  const std::uint32_t smallest = std::max(policy.smallestStrip, kSmallestAlignedStripPixels);
  threads = std::min(threads, std::max<std::uint32_t>(1, picture.width / smallest));
  return static_cast<std::int32_t>(threads);
}

SpiResult DecodeSequentialInStrips(DecodeJob& job, const DriverPlan& plan) {
  DecodeSession session(job);
  if (session.StartBitmap().header == nullptr) return SPI_NO_MEMORY;
  StripWork work(job, session);
  RowProgress progress(work.height);
  const SpiResult result = DecodeOnThreads(job.picture, plan, work, session, progress);
  return result == SPI_OK ? session.Complete(progress.Total()) : session.Finish(result);
}

}  // namespace tavik
