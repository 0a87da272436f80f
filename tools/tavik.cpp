// tavik: a command-line host of the plug-in. The same source makes build/native/tavik, which
// calls the decoder core directly, and tavik.exe, which loads Tavik.spi as a viewer does.
//
//   tavik [--plugin PATH] [--set NAME=VALUE]... [--offset N] COMMAND ARGUMENTS
//     plugininfo                                  the four information texts
//     supported FILE...                           IsSupported on the file's first bytes and on
//                                                 an open file handle
//     info FILE... [--memory]                     GetPictureInfo, and whether it is interlaced
//     convert IN.png OUT.bmp [--memory] [--preview]   GetPicture (or GetPreview) into a .bmp
//     convert --into DIR IN.png... [--memory] [--preview]   each into DIR/IN.bmp
//   tavik store NAME=VALUE...                     stores settings for good (tavik.exe only)
//
// --set stores a REG_DWORD setting under HKEY_CURRENT_USER for one command: before the plug-in
// starts (it reads its settings then), and back as it was, or deleted when it was absent, once
// the command is over, however it ends (tools/registry_settings.h). The native tool's registry
// is its own and lasts as long as the process, so store is for tavik.exe. --memory hands the
// plug-in the file's bytes instead of its name. --offset N says that the PNG starts N bytes into
// each file, as in an archive: the plug-in gets N as the file offset, the bytes from N on as the
// memory image, and IsSupported a file handle positioned at N. Failures of the plug-in print
// "<function>: <code> <name> (<meaning>)".
// Exit status: 0 on success, 1 when the plug-in refuses or fails, 2 for a usage error.
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include "core/dib.h"
#include "platform/platform.h"
#include "plugin/settings.h"
#include "tools/bmp_writer.h"
#include "tools/plugin_api.h"
#include "tools/registry_settings.h"
#include "tools/result_text.h"

namespace tavik::tool {
namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage: tavik [--plugin PATH] [--set NAME=VALUE]... [--offset N] COMMAND\n"
    "  plugininfo\n"
    "  supported FILE...\n"
    "  info FILE... [--memory]\n"
    "  convert IN.png OUT.bmp [--memory] [--preview]\n"
    "  convert --into DIR IN.png... [--memory] [--preview]\n"
    "       tavik store NAME=VALUE...\n"
    "--set NAME=VALUE: the setting for this command only; afterwards the registry is as it was\n"
    "store NAME=VALUE: the setting for good, for every later start of the plug-in, a viewer's too\n"
    "  (tavik.exe only: the native tool's registry ends with the process)\n"
    "--offset N: the PNG starts N bytes into each file\n";

// Hosts hand IsSupported the first 2 KB of a file; the plug-in looks at the first 33 bytes.
constexpr std::size_t kIsSupportedBytes = 2048;
// IsSupported takes a data argument of at most 0xFFFF as a file handle.
constexpr std::uintptr_t kLargestFileHandle = 0xFFFF;

constexpr std::uint32_t kFileInput = 0;
constexpr std::uint32_t kMemoryInput = 1;

struct Options {
  const char* pluginPath = nullptr;
  std::vector<SettingChoice> settings;
  bool memory = false;
  bool preview = false;
  std::uint32_t offset = 0;           // where the PNG starts in each file
  const char* into = nullptr;         // convert: the folder for many pictures
  std::vector<const char*> operands;  // the command and its arguments
};

int UsageError(const char* problem) {
  std::fprintf(stderr, "tavik: %s\n", problem);
  std::fputs(kUsage, stderr);
  std::fprintf(stderr, "settings (REG_DWORD values under HKCU\\%s; VALUE decimal or 0x hex):\n", kSettingsKeyPath);
  PrintStoredSettings(stderr);
  return kExitUsage;
}

// A decimal number that the plug-in can take as a file offset (a non-negative 32-bit length).
bool ParseOffset(const char* text, std::uint32_t* offset) {
  if (std::isdigit(static_cast<unsigned char>(text[0])) == 0) return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || value > INT32_MAX) return false;
  *offset = static_cast<std::uint32_t>(value);
  return true;
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--plugin" && i + 1 < argc) {
      options->pluginPath = argv[++i];
    } else if (argument == "--set" && i + 1 < argc) {
      SettingChoice choice;
      if (!ParseSettingChoice(argv[++i], &choice)) return false;
      options->settings.push_back(choice);
    } else if (argument == "--memory") {
      options->memory = true;
    } else if (argument == "--preview") {
      options->preview = true;
    } else if (argument == "--offset" && i + 1 < argc) {
      if (!ParseOffset(argv[++i], &options->offset)) return false;
    } else if (argument == "--into" && i + 1 < argc) {
      options->into = argv[++i];
    } else if (argument.starts_with("--")) {
      return false;
    } else {
      options->operands.push_back(argv[i]);
    }
  }
  return !options->operands.empty();
}

// The whole file, or false with a message. The plug-in takes lengths as 32-bit numbers.
bool ReadWholeFile(const char* path, std::vector<std::uint8_t>* bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "tavik: cannot open %s\n", path);
    return false;
  }
  std::array<std::uint8_t, 65536> piece;
  std::size_t count;
  while ((count = std::fread(piece.data(), 1, piece.size(), file)) > 0 &&
         bytes->size() + count <= INT32_MAX) {
    bytes->insert(bytes->end(), piece.begin(), piece.begin() + count);
  }
  const bool complete = std::feof(file) != 0 && std::ferror(file) == 0;
  std::fclose(file);
  if (!complete) std::fprintf(stderr, "tavik: %s is too large or cannot be read\n", path);
  return complete;
}

// How the plug-in is given the picture: its file name and offset, or the picture's bytes.
struct PictureSource {
  std::vector<std::uint8_t> bytes;
  const char* argument;
  std::int32_t length;
  std::uint32_t flags;
};

bool OpenPictureSource(const char* path, bool memory, std::uint32_t offset, PictureSource* source) {
  if (!memory) {
    *source = PictureSource{{}, path, static_cast<std::int32_t>(offset), kFileInput};
    return true;
  }
  if (!ReadWholeFile(path, &source->bytes)) return false;
  if (source->bytes.size() < offset) {
    std::fprintf(stderr, "tavik: %s is shorter than the offset\n", path);
    return false;
  }
  source->bytes.erase(source->bytes.begin(), source->bytes.begin() + offset);
  source->argument = reinterpret_cast<const char*>(source->bytes.data());
  source->length = static_cast<std::int32_t>(source->bytes.size());
  source->flags = kMemoryInput;
  return true;
}

void PrintSupport(const char* form, std::int32_t depth) {
  if (depth != 0) {
    std::printf("%s: %d\n", form, static_cast<int>(depth));
  } else {
    std::printf("%s: not supported\n", form);
  }
}

int RunPluginInfo(const PluginApi& api) {
  for (std::int32_t index = 0; index < 4; ++index) {
    std::array<char, 256> text;
    api.GetPluginInfo(index, text.data(), static_cast<std::int32_t>(text.size()));
    std::printf("%d: %s\n", static_cast<int>(index), text.data());
  }
  return kExitSuccess;
}

int RunSupported(const PluginApi& api, const char* path, std::uint32_t offset) {
  // The memory form: the first bytes from the offset, zero-filled behind a short file.
  std::array<std::uint8_t, kIsSupportedBytes> head{};
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr || std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    if (file != nullptr) std::fclose(file);
    std::fprintf(stderr, "tavik: cannot open %s at the offset\n", path);
    return kExitFailure;
  }
  std::fread(head.data(), 1, head.size(), file);
  std::fclose(file);
  const std::int32_t fromMemory = api.IsSupported(path, reinterpret_cast<std::uintptr_t>(head.data()));
  PrintSupport("memory", fromMemory);

  // The file-handle form: a handle positioned at the offset.
  const platform::FileHandle handle = platform::OpenFileForReading(path);
  if (handle == platform::kInvalidFile) {
    std::fprintf(stderr, "tavik: cannot open %s\n", path);
    return kExitFailure;
  }
  if (platform::SeekFile(handle, offset, platform::SeekFrom::kStart) != offset) {
    std::fprintf(stderr, "tavik: cannot move to the offset in %s\n", path);
    platform::CloseFile(handle);
    return kExitFailure;
  }
  const auto handleValue = static_cast<std::uintptr_t>(handle);
  std::int32_t fromHandle = 0;
  if (handleValue <= kLargestFileHandle) {
    fromHandle = api.IsSupported(path, handleValue);
    PrintSupport("file handle", fromHandle);
  } else {
    std::fprintf(stderr, "tavik: the file handle is too large to pass to IsSupported\n");
  }
  platform::CloseFile(handle);
  return fromMemory != 0 && fromHandle != 0 ? kExitSuccess : kExitFailure;
}

// The text block of GetPictureInfo, which the host owns: printed, then freed.
void PrintAndFreeText(platform::BlockHandle block) {
  const auto* text = static_cast<const char*>(platform::LockMovable(block));
  if (text != nullptr) {
    const std::size_t size = platform::MovableSize(block);
    const void* terminator = std::memchr(text, '\0', size);
    const std::size_t length =
        terminator != nullptr ? static_cast<std::size_t>(static_cast<const char*>(terminator) - text) : size;
    std::printf("text:\n%.*s\n", static_cast<int>(length), text);
    platform::UnlockMovable(block);
  }
  platform::FreeMovable(block);
}

// The file name without its folder and extension: how a picture is named in the output of a
// command over many files, the same under any host.
std::string_view PictureName(std::string_view path) {
  const std::size_t slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  const std::size_t dot = path.rfind('.');
  return dot == std::string_view::npos ? path : path.substr(0, dot);
}

// "yes" or "no" from the interlace method of the IHDR chunk (byte 28 of a PNG) of the PNG at
// `offset` in the file; GetPictureInfo does not report it.
const char* InterlaceText(const char* path, std::uint32_t offset) {
  constexpr long kInterlaceByte = 8 + 8 + 12;
  std::FILE* file = std::fopen(path, "rb");
  int method = EOF;
  if (file != nullptr && std::fseek(file, kInterlaceByte + static_cast<long>(offset), SEEK_SET) == 0) {
    method = std::fgetc(file);
  }
  if (file != nullptr) std::fclose(file);
  return method == EOF ? "unknown" : method == 0 ? "no" : "yes";
}

int RunInfo(const PluginApi& api, const char* path, bool memory, std::uint32_t offset) {
  PictureSource source;
  if (!OpenPictureSource(path, memory, offset, &source)) return kExitFailure;
  PictureInfo info{};
  const std::int32_t result = api.GetPictureInfo(source.argument, source.length, source.flags, &info);
  if (result != SPI_OK) {
    PrintFailure("GetPictureInfo", result);
    return kExitFailure;
  }
  std::printf("width: %d\nheight: %d\ndepth: %d\ninterlaced: %s\n", static_cast<int>(info.width),
              static_cast<int>(info.height), static_cast<int>(info.colorDepth), InterlaceText(path, offset));
  if (info.left != 0 || info.top != 0) {
    std::printf("offset: %d, %d\n", static_cast<int>(info.left), static_cast<int>(info.top));
  }
  if (info.xDensity != 0 || info.yDensity != 0) {
    std::printf("density: %u x %u\n", unsigned{info.xDensity}, unsigned{info.yDensity});
  }
  const platform::BlockHandle text = info.textHandle;  // the record is packed: copy first
  if (text != 0) PrintAndFreeText(text);
  return kExitSuccess;
}

// The decode's progress reports: counted, never aborting.
std::int32_t gProgressReports = 0;

std::int32_t SPI_CALL CountProgress(std::int32_t done, std::int32_t total, tavik::HostUserData userData) {
  (void)done;
  (void)total;
  (void)userData;
  ++gProgressReports;
  return 0;
}

// The four letters of a colour-space type (its value is them as a big-endian number), or the
// type's name where it has no letters.
std::string ColourSpaceName(std::uint32_t csType) {
  if (csType == kLcsCalibratedRgb) return "calibrated RGB";
  std::string letters;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto letter = static_cast<unsigned char>(csType >> shift);
    letters += std::isprint(letter) != 0 ? static_cast<char>(letter) : '?';
  }
  return letters;
}

// What a V5 header tells beyond the 40-byte header's line, which stays as it always was.
void PrintV5Facts(const BmpLayout& layout) {
  std::printf(", V5 header, %s, colour space %s", layout.compression == kBiBitfields ? "BI_BITFIELDS" : "BI_RGB",
              ColourSpaceName(layout.csType).c_str());
  if (layout.profileBytes != 0) std::printf(", embedded profile of %u bytes", layout.profileBytes);
}

// Locks both blocks of a decode, writes the .bmp and reports what was written under `name`.
int WriteOutput(platform::BlockHandle infoBlock, platform::BlockHandle pixelBlock, const char* outPath,
                std::string_view name, bool preview) {
  const auto* info = static_cast<const std::uint8_t*>(platform::LockMovable(infoBlock));
  const auto* pixels = static_cast<const std::uint8_t*>(platform::LockMovable(pixelBlock));
  const char* problem = info == nullptr || pixels == nullptr ? "cannot lock the plug-in's blocks" : nullptr;
  BmpLayout layout{};
  if (problem == nullptr) {
    const std::span<const std::uint8_t> infoBytes(info, platform::MovableSize(infoBlock));
    const std::span<const std::uint8_t> pixelBytes(pixels, platform::MovableSize(pixelBlock));
    problem = DescribeBitmap(infoBytes, pixelBytes.size(), &layout);
    if (problem == nullptr) problem = WriteBmpFile(outPath, infoBytes, pixelBytes, layout);
  }
  if (info != nullptr) platform::UnlockMovable(infoBlock);
  if (pixels != nullptr) platform::UnlockMovable(pixelBlock);
  if (problem != nullptr) {
    std::fprintf(stderr, "tavik: %s: %s\n", outPath, problem);
    return kExitFailure;
  }
  std::printf("%.*s: %s%d x %d, %u bits per pixel, %d progress reports", static_cast<int>(name.size()),
              name.data(), preview ? "preview " : "", static_cast<int>(layout.width),
              static_cast<int>(layout.height), layout.bitCount, static_cast<int>(gProgressReports));
  if (layout.headerBytes == sizeof(BitmapV5Header)) PrintV5Facts(layout);
  std::printf("\n");
  return kExitSuccess;
}

int RunConvert(const PluginApi& api, const Options& options, const char* inPath, const char* outPath,
               std::string_view name) {
  gProgressReports = 0;
  const bool preview = options.preview;
  PictureSource source;
  if (!OpenPictureSource(inPath, options.memory, options.offset, &source)) return kExitFailure;
  platform::BlockHandle infoBlock = 0;
  platform::BlockHandle pixelBlock = 0;
  const auto decode = preview ? api.GetPreview : api.GetPicture;
  const std::int32_t result = decode(source.argument, source.length, source.flags, &infoBlock,
                                     &pixelBlock, &CountProgress, 0);
  if (result != SPI_OK) {
    PrintFailure(preview ? "GetPreview" : "GetPicture", result);
    return kExitFailure;
  }
  const int status = WriteOutput(infoBlock, pixelBlock, outPath, name, preview);
  platform::FreeMovable(infoBlock);  // the blocks are the host's: free them here
  platform::FreeMovable(pixelBlock);
  return status;
}

// Runs `run` for every file, each introduced by "== NAME" when there are several; 0 when every
// run succeeded. The messages go to standard error, which is unbuffered: standard output is
// flushed after each picture so that the two stay in order.
template <typename Run>
int ForEachPicture(std::span<const char* const> files, Run&& run) {
  int status = kExitSuccess;
  for (const char* path : files) {
    if (files.size() > 1) {
      const std::string_view name = PictureName(path);
      std::printf("== %.*s\n", static_cast<int>(name.size()), name.data());
      std::fflush(stdout);
    }
    if (run(path) != kExitSuccess) status = kExitFailure;
    std::fflush(stdout);
  }
  return status;
}

int RunCommand(const PluginApi& api, const Options& options) {
  const std::string_view command = options.operands[0];
  const std::size_t arguments = options.operands.size() - 1;
  const bool flags = options.memory || options.preview;
  if (command == "plugininfo" && arguments == 0 && !flags) return RunPluginInfo(api);
  const std::span<const char* const> files(options.operands.data() + 1, arguments);
  if (command == "supported" && arguments >= 1 && !flags && options.into == nullptr) {
    return ForEachPicture(files, [&](const char* path) { return RunSupported(api, path, options.offset); });
  }
  if (command == "info" && arguments >= 1 && !options.preview && options.into == nullptr) {
    return ForEachPicture(files,
                          [&](const char* path) { return RunInfo(api, path, options.memory, options.offset); });
  }
  if (command == "convert" && arguments == 2 && options.into == nullptr) {
    return RunConvert(api, options, files[0], files[1], files[1]);
  }
  if (command == "convert" && arguments >= 1 && options.into != nullptr) {
    return ForEachPicture(files, [&](const char* path) {
      const std::string_view name = PictureName(path);
      const std::string outPath = std::string(options.into) + "/" + std::string(name) + ".bmp";
      return RunConvert(api, options, path, outPath.c_str(), name);
    });
  }
  return UsageError("unknown command, or wrong arguments for it");
}

// The Windows C runtime writes "\r\n" for "\n" on text-mode streams: in binary mode both
// builds print the same bytes, which the parity tests compare.
void UseUnixLineEnds() {
#if defined(_WIN32)
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
}

// tavik store NAME=VALUE...: nothing else goes with it, and no plug-in is started.
int RunStore(const Options& options) {
  const bool alone = options.pluginPath == nullptr && options.settings.empty() && !options.memory &&
                     !options.preview && options.offset == 0 && options.into == nullptr;
  if (!alone || options.operands.size() < 2) return UsageError("store takes NAME=VALUE settings and nothing else");
  std::vector<SettingChoice> choices;
  for (const char* operand : std::span(options.operands).subspan(1)) {
    SettingChoice choice;
    if (!ParseSettingChoice(operand, &choice)) return UsageError("store takes NAME=VALUE settings and nothing else");
    choices.push_back(choice);
  }
  if (!RegistryOutlivesProcess()) {
    std::fprintf(stderr, "tavik: store is for tavik.exe: this tavik's registry ends with the process\n");
    return kExitFailure;
  }
  return StoreSettings(choices) ? kExitSuccess : kExitFailure;
}

int RunWithPlugin(const Options& options) {
  PluginApi api;
  if (!OpenPlugin(options.pluginPath, &api)) return kExitFailure;
  const int status = RunCommand(api, options);
  ClosePlugin(&api);
  return status;
}

int Main(int argc, char** argv) {
  UseUnixLineEnds();
  Options options;
  if (!ParseOptions(argc, argv, &options)) return UsageError("bad options");
  if (std::string_view(options.operands[0]) == "store") return RunStore(options);
  // The settings of --set are in place while the plug-in runs, and as they were found once it
  // is unloaded, whatever the command's outcome.
  TemporarySettings temporary;
  if (!temporary.Apply(options.settings)) return kExitFailure;
  const int status = RunWithPlugin(options);
  const bool restored = temporary.Restore();
  return restored || status != kExitSuccess ? status : kExitFailure;
}

}  // namespace
}  // namespace tavik::tool

int main(int argc, char** argv) { return tavik::tool::Main(argc, argv); }
