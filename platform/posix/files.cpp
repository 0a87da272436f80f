// Files of the native backend over POSIX descriptors. A FileHandle is the descriptor itself.
// Only descriptors opened here are usable: like a Windows handle that was never opened, any
// other number (0 included, which would otherwise read standard input) makes the call fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <unordered_set>

#include "platform/platform.h"
#include "platform/posix/backend_checks.h"
#include "platform/posix/utf16.h"
#include "platform/posix/test_controls.h"

namespace tavik::platform {
namespace {

static_assert(sizeof(off_t) == sizeof(std::int64_t), "64-bit file positions");

struct OpenFileSet {
  std::mutex mutex;
  std::unordered_set<FileHandle> descriptors;
};

OpenFileSet& Files() {
  static OpenFileSet files;
  return files;
}

bool IsOpen(FileHandle file) {
  OpenFileSet& files = Files();
  const std::lock_guard lock(files.mutex);
  return files.descriptors.contains(file);
}

int Descriptor(FileHandle file) { return static_cast<int>(file); }

int Whence(SeekFrom method) {
  switch (method) {
    case SeekFrom::kStart: return SEEK_SET;
    case SeekFrom::kCurrent: return SEEK_CUR;
    case SeekFrom::kEnd: return SEEK_END;
  }
  return -1;
}

}  // namespace

FileHandle OpenFileForReading(const char* name) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kFileOpen)) return kInvalidFile;
  if (name == nullptr) return kInvalidFile;
  // O_NONBLOCK keeps a FIFO from blocking the open; only regular files are kept, as
  // CreateFileA without backup semantics refuses a directory.
  const int descriptor = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0) return kInvalidFile;
  struct stat status {};
  if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(descriptor);
    return kInvalidFile;
  }
  OpenFileSet& files = Files();
  const std::lock_guard lock(files.mutex);
  files.descriptors.insert(descriptor);
  return descriptor;
}

FileHandle OpenFileForReadingWide(const char16_t* name) {
  std::string utf8;
  if (name == nullptr || !posix::Utf16ToUtf8(name, utf8)) {
    posix::CountCallAndCheckFailure(testing::Operation::kFileOpen);  // counted as every open is
    return kInvalidFile;
  }
  return OpenFileForReading(utf8.c_str());
}

std::int64_t SeekFile(FileHandle file, std::int64_t distance, SeekFrom method) {
  if (posix::CountCallAndCheckFailure(testing::Operation::kFileSeek)) return -1;
  const int whence = Whence(method);
  if (!IsOpen(file) || whence < 0) return -1;
  return lseek(Descriptor(file), distance, whence);
}

bool ReadFromFile(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* delivered) {
  *delivered = 0;
  if (posix::CountCallAndCheckFailure(testing::Operation::kFileRead)) return false;
  if (!IsOpen(file)) return false;
  // read may deliver less than asked before the end; ReadFile on a file does not.
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::uint32_t total = 0;
  while (total < count) {
    const ssize_t got = read(Descriptor(file), bytes + total, count - total);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    total += static_cast<std::uint32_t>(got);
  }
  *delivered = total;
  return true;
}

std::uint64_t BytesLeftInFile(FileHandle file) {
  if (!IsOpen(file)) return 0;
  struct stat status {};
  if (fstat(Descriptor(file), &status) != 0) return 0;
  const off_t position = lseek(Descriptor(file), 0, SEEK_CUR);
  if (position < 0 || position >= status.st_size) return 0;
  return static_cast<std::uint64_t>(status.st_size - position);
}

void CloseFile(FileHandle file) {
  if (file == kInvalidFile) return;
  OpenFileSet& files = Files();
  const std::lock_guard lock(files.mutex);
  if (files.descriptors.erase(file) == 0) posix::ReportMisuse("CloseFile: file not open",
                                                              static_cast<std::uintptr_t>(file));
  close(Descriptor(file));
}

std::uint64_t testing::OpenFiles() {
  OpenFileSet& files = Files();
  const std::lock_guard lock(files.mutex);
  return files.descriptors.size();
}

}  // namespace tavik::platform
