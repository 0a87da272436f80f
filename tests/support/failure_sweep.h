// Every failing call of a request in turn, as zlib's infcover.c fails each of its allocations:
// the request runs once clean, counting its calls of each operation the native backend can fail
// (allocations, locks, file calls, thread starts, wake-up signals), then once for each of those
// calls with that one call failing. Every run must give a code of a set the test names, and leave
// nothing of the platform behind: no heap block, movable block, file, registry key or library,
// no thread running and no wake-up signal open. A decode's run must also clear the host's two
// handle slots when it fails, hand over no block locked, carry the host's user data to every
// progress report, and, where a failure only moved it to another path, give the clean decode's
// blocks and progress reports.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <vector>

#include "core/results.h"
#include "core/settings_table.h"
#include "platform/posix/test_controls.h"
#include "tests/support/decode_harness.h"

namespace tavik::test {

// The operation's name in messages ("HeapAllocation", "Read", ...).
const char* NameOf(platform::testing::Operation operation);

// A set of result codes: what one failing call may give.
class ResultSet {
 public:
  constexpr ResultSet(std::initializer_list<SpiResult> codes) {
    for (const SpiResult code : codes) bits_ |= BitOf(code);
  }
  constexpr bool Holds(std::int32_t code) const { return code >= kLowest && code <= kHighest && (bits_ & BitOf(code)) != 0; }
  constexpr ResultSet With(SpiResult code) const { return ResultSet(bits_ | BitOf(code)); }
  friend std::ostream& operator<<(std::ostream& out, const ResultSet& set);  // "{3, 4, 8}"

 private:
  // One bit a code, from SPI_NOT_IMPLEMENTED (-1) up.
  static constexpr std::int32_t kLowest = SPI_NOT_IMPLEMENTED, kHighest = 30;
  static constexpr std::uint32_t BitOf(std::int32_t code) { return 1u << (code - kLowest); }
  constexpr explicit ResultSet(std::uint32_t bits) : bits_(bits) {}
  std::uint32_t bits_ = 0;
};

// The request worked the failure round and gave what a clean run gives.
inline constexpr ResultSet kCleanResult{SPI_OK};
// The file's opening, the seek to the host's offset and the read of the head.
inline constexpr ResultSet kHeadFailureCodes{SPI_READ_ERROR};
// Any later seek or read: the chunk walk reports it as broken data.
inline constexpr ResultSet kChunkWalkFailureCodes{SPI_BROKEN_DATA};
// The bitmap's two movable blocks and their locks.
inline constexpr ResultSet kBlockFailureCodes{SPI_NO_MEMORY};
// The module heap: row buffers and zlib's state (out of memory), zlib's window inside inflate
// (an internal error); from a file also the chunk walk's read buffer (broken data).
inline constexpr ResultSet kMemoryHeapFailureCodes{SPI_NO_MEMORY, SPI_INTERNAL_ERROR};
inline constexpr ResultSet kFileHeapFailureCodes{SPI_BROKEN_DATA, SPI_NO_MEMORY, SPI_INTERNAL_ERROR};

// The codes a decode of `request` (GetPicture, or a preview at full size) may give when call
// `nth` of `operation` fails. By the streaming path: the sets above. With the whole-stream path
// first (`path` kWholeStreamFirst), a failure of its memory, or of a read or seek of its chunk
// walk, gives way to the streaming path, and the decode gives the clean result; a seek or read
// of the walk before it, which gathers what the chunks say for the output form, still gives
// broken data. A thread that does not start, or a thread without a wake-up signal, leaves the
// work to the others, and the clean result stands. A decode makes no registry call: for those,
// no code.
ResultSet DecodeFailureCodes(const DecodeRequest& request, InflatePath path, platform::testing::Operation operation,
                             std::uint64_t nth);

// What the failure of call `nth` of `operation` may give.
using ExpectedCodes = std::function<ResultSet(platform::testing::Operation operation, std::uint64_t nth)>;

// One run of a request: its code and its calls of each operation when it returned.
struct RequestRun {
  std::int32_t code;
  CallCounts calls;
};

// Runs `request` clean (it must succeed), counting its calls, then once for every one of those
// calls, of every operation, with that call failing (FailNth); checks that each failure fell
// inside the request, that its code is one of `expected`, and that nothing of the platform is
// left. `request` checks what it handed back itself. Returns the clean run's calls.
CallCounts SweepRequest(const std::function<RequestRun()>& request, const ExpectedCodes& expected);

// Decodes `png` as `request` asks (DecodeWithTavik), clean and then swept by SweepRequest (the
// colour transforms it caches given up after every run, so that each run builds its own): each
// failing decode as the top of this header says, its code one of `expected`, or, without it, of
// DecodeFailureCodes for the request and the published InflatePath. Returns the clean decode,
// for the caller to hold against its oracle.
TavikDecode SweepDecode(const std::vector<std::uint8_t>& png, const DecodeRequest& request,
                        const ExpectedCodes& expected = {});

}  // namespace tavik::test
