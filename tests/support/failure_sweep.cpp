#include "tests/support/failure_sweep.h"

#include <cstddef>

#include <gtest/gtest.h>

#include "colour/transform_cache.h"
#include "plugin/settings.h"
#include "tests/support/plugin_fixtures.h"

namespace tavik::test {

namespace {

namespace controls = platform::testing;
using controls::Operation;

// Whether call `nth` of `operation` opens the file or reads its head: the open, the seek to the
// host's offset (when there is one), and the first read.
bool ReachesTheHead(const DecodeRequest& request, Operation operation, std::uint64_t nth) {
  switch (operation) {
    case Operation::kFileOpen: return true;
    case Operation::kFileSeek: return request.fileOffset != 0 && nth == 1;
    case Operation::kFileRead: return nth == 1;
    default: return false;
  }
}

// What a decode handed back, held against the clean decode's.
void ExpectHandedBack(const TavikDecode& decode, const TavikDecode& clean) {
  EXPECT_EQ(decode.lockedBlocksAtReturn, 0u) << "blocks handed back locked";
  EXPECT_TRUE(decode.userDataIntact) << "a progress report without the host's user data";
  if (decode.result == SPI_OK) {
    EXPECT_TRUE(decode.info == clean.info) << "another information block than the clean decode's";
    EXPECT_TRUE(decode.bits == clean.bits) << "another pixel block than the clean decode's";
    EXPECT_EQ(decode.progress, clean.progress);
  } else {
    EXPECT_EQ(decode.infoHandle, 0u) << "the information slot is not cleared";
    EXPECT_EQ(decode.bitsHandle, 0u) << "the pixel slot is not cleared";
  }
}

}  // namespace

const char* NameOf(Operation operation) {
  switch (operation) {
    case Operation::kHeapAllocate: return "HeapAllocation";
    case Operation::kMovableAllocate: return "MovableAllocation";
    case Operation::kMovableLock: return "Lock";
    case Operation::kFileOpen: return "FileOpen";
    case Operation::kFileSeek: return "Seek";
    case Operation::kFileRead: return "Read";
    case Operation::kRegistryOpen: return "RegistryOpen";
    case Operation::kRegistryWrite: return "RegistryWrite";
    case Operation::kThreadStart: return "ThreadStart";
    case Operation::kWakeSignalCreate: return "WakeSignal";
    case Operation::kCount: break;
  }
  return "?";
}

std::ostream& operator<<(std::ostream& out, const ResultSet& set) {
  const char* separator = "";
  out << '{';
  for (std::int32_t code = ResultSet::kLowest; code <= ResultSet::kHighest; ++code) {
    if (!set.Holds(code)) continue;
    out << separator << code;
    separator = ", ";
  }
  return out << '}';
}

ResultSet DecodeFailureCodes(const DecodeRequest& request, InflatePath path, Operation operation, std::uint64_t nth) {
  const bool wholeStreamFirst = path == InflatePath::kWholeStreamFirst;
  switch (operation) {
    case Operation::kHeapAllocate:
      if (wholeStreamFirst) return kCleanResult;
      return request.fromFile ? kFileHeapFailureCodes : kMemoryHeapFailureCodes;
    case Operation::kMovableAllocate:
    case Operation::kMovableLock: return kBlockFailureCodes;
    case Operation::kFileOpen:
    case Operation::kFileSeek:
    case Operation::kFileRead:
      if (ReachesTheHead(request, operation, nth)) return kHeadFailureCodes;
      // The walk that gathers the chunks' facts for the output form comes before either path.
      return wholeStreamFirst ? kChunkWalkFailureCodes.With(SPI_OK) : kChunkWalkFailureCodes;
    case Operation::kThreadStart:
    case Operation::kWakeSignalCreate: return kCleanResult;
    default: return {};
  }
}

CallCounts SweepRequest(const std::function<RequestRun()>& request, const ExpectedCodes& expected) {
  EXPECT_TRUE(NothingOutstanding()) << "before the clean run";
  controls::ResetCounters();
  const RequestRun clean = request();
  controls::ResetCounters();
  EXPECT_EQ(clean.code, SPI_OK) << "the clean run";
  EXPECT_TRUE(NothingOutstanding()) << "after the clean run";
  if (clean.code != SPI_OK) return clean.calls;

  for (std::size_t index = 0; index < clean.calls.size(); ++index) {
    const auto operation = static_cast<Operation>(index);
    for (std::uint64_t nth = 1; nth <= clean.calls[index]; ++nth) {
      SCOPED_TRACE(::testing::Message() << NameOf(operation) << " " << nth << " of " << clean.calls[index] << " fails");
      controls::FailNth(operation, nth);
      const RequestRun run = request();
      controls::ResetCounters();
      EXPECT_GE(run.calls[index], nth) << "the request returned before the failing call";
      const ResultSet codes = expected(operation, nth);
      EXPECT_TRUE(codes.Holds(run.code)) << "the request gave " << run.code << ", not one of " << codes;
      EXPECT_TRUE(NothingOutstanding());
    }
  }
  return clean.calls;
}

TavikDecode SweepDecode(const std::vector<std::uint8_t>& png, const DecodeRequest& request,
                        const ExpectedCodes& expected) {
  // The decode every other is held against; the sweep's own clean run is held against it too.
  // The colour transforms a decode caches are given up after each run: so that every run builds
  // its own (and its allocations fail in turn), and what a run leaves is counted.
  colour::EmptyTransformCache();
  controls::ResetCounters();
  const TavikDecode clean = DecodeWithTavik(png, request);
  colour::EmptyTransformCache();
  controls::ResetCounters();
  const auto path = static_cast<InflatePath>(TakeSettings().InflatePath);
  const ExpectedCodes codes = expected ? expected : [&request, path](Operation operation, std::uint64_t nth) {
    return DecodeFailureCodes(request, path, operation, nth);
  };
  SweepRequest(
      [&png, &request, &clean] {
        const TavikDecode decode = DecodeWithTavik(png, request);
        colour::EmptyTransformCache();
        ExpectHandedBack(decode, clean);
        return RequestRun{decode.result, decode.calls};
      },
      codes);
  return clean;
}

}  // namespace tavik::test
