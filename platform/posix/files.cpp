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

// The UTF-8 form of a NUL-terminated UTF-16 name; false for a lone surrogate.
bool Utf16ToUtf8(const char16_t* name, std::string& utf8) {
  for (; *name != 0; ++name) {
    char32_t unit = *name;
    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const char32_t low = name[1];
      if (low < 0xDC00 || low > 0xDFFF) return false;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++name;
    }
    if (unit < 0x80) {
      utf8 += static_cast<char>(unit);
    } else if (unit < 0x800) {
      utf8 += static_cast<char>(0xC0 | unit >> 6);
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else if (unit < 0x10000) {
      utf8 += static_cast<char>(0xE0 | unit >> 12);
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    } else {
      utf8 += static_cast<char>(0xF0 | unit >> 18);
      utf8 += static_cast<char>(0x80 | (unit >> 12 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit >> 6 & 0x3F));
      utf8 += static_cast<char>(0x80 | (unit & 0x3F));
    }
  }
  return true;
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
  if (name == nullptr || !Utf16ToUtf8(name, utf8)) {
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
