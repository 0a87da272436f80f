#include "png/info_text.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/memory.h"

namespace tavik {

TextNode* AppendTextNode(TextList& list, std::uint64_t room) {
  constexpr std::uint64_t kLargestRoom =
      std::min<std::uint64_t>(std::numeric_limits<std::size_t>::max() - sizeof(TextNode), UINT32_MAX);
  if (room > kLargestRoom) return nullptr;
  auto* node = static_cast<TextNode*>(HeapAllocate(sizeof(TextNode) + static_cast<std::size_t>(room)));
  if (node == nullptr) return nullptr;
  node->entryBytes = 0;
  node->room = static_cast<std::uint32_t>(room);
  node->next = nullptr;
  if (list.last == nullptr) {
    list.first = node;
  } else {
    list.last->next = node;
  }
  list.last = node;
  return node;
}

bool CountEntryBytes(TextList& list, TextNode& node, std::uint32_t bytes) {
  if (!TextFits(list, bytes)) return false;
  node.entryBytes += bytes;
  list.total += bytes;
  return true;
}

platform::BlockHandle BuildInfoText(const TextList& list, std::span<const std::uint8_t> prefix) {
  const std::size_t textBytes = prefix.size() + list.total;
  const platform::BlockHandle block = platform::AllocateMovable(textBytes + kInfoTextSpareBytes, false);
  if (block == 0) return 0;
  auto* text = static_cast<std::uint8_t*>(platform::LockMovable(block));
  if (text == nullptr) {
    platform::FreeMovable(block);
    return 0;
  }
  if (!prefix.empty()) std::memcpy(text, prefix.data(), prefix.size());  // an empty span's data may be null
  std::uint8_t* end = text + prefix.size();
  for (TextNode* node = list.first; node != nullptr; node = node->next) {
    std::memcpy(end, EntryOf(*node), node->entryBytes);
    end += node->entryBytes;
  }
  end[-1] = 0;  // the last entry's line feed ends the string
  std::memset(end, 0, kInfoTextSpareBytes);  // the host gets no byte the heap held before
  platform::UnlockMovable(block);
  return block;
}

namespace {

void ReleaseNodes(TextNode* node) {
  while (node != nullptr) {
    TextNode* next = node->next;
    HeapRelease(node);
    node = next;
  }
}

}  // namespace

void DropTextSince(TextList& list, TextMark mark) {
  if (mark.last == nullptr) {
    ReleaseNodes(list.first);
    list.first = nullptr;
  } else {
    ReleaseNodes(mark.last->next);
    mark.last->next = nullptr;
    mark.last->entryBytes = mark.lastBytes;
  }
  list.last = mark.last;
  list.total = mark.total;
}

void ReleaseTextList(TextList& list) {
  ReleaseNodes(list.first);
  list = kEmptyTextList;
}

// ---- Writing one entry ---------------------------------------------------------------------------
namespace {

// A new node holds at least this many entry bytes, so that short entries share nodes, and as
// many as the list holds so far up to kGrownNodeRoom, so that a long text takes few nodes.
constexpr std::uint32_t kSmallestNodeRoom = 1024;
constexpr std::uint32_t kGrownNodeRoom = 32768;
// A piece is encoded in parts of at most this many input bytes, so that no node is asked for
// more room than their encoded bound: a long field fills nodes of up to 2 x 16 KiB.
constexpr std::size_t kLargestPart = 16384;
// The most bytes one character takes encoded (a 4-byte UTF-8 sequence): a node with less room
// left is closed.
constexpr std::uint64_t kLargestCharacter = 4;

std::uint32_t FreeRoom(const TextList& list) {
  return list.last != nullptr ? list.last->room - list.last->entryBytes : 0;
}

// The part of `count` bytes that the last node's free room takes encoded; 0 when the node is too
// full for the next character.
std::size_t PartFitting(const TextFieldEncoder& field, std::size_t count, std::uint32_t room) {
  const std::uint64_t perByte = EncodedBytesBound(field.target, field.charset, 1);
  const std::uint64_t fitting = room / perByte;
  if (fitting <= field.heldCount || room < kLargestCharacter) return 0;
  return static_cast<std::size_t>(std::min<std::uint64_t>({count, fitting - field.heldCount, kLargestPart}));
}

// Counts `bytes` more encoded bytes into the last node; an entry past the limit is left out.
void CountWritten(EntryWriter& writer, std::size_t bytes) {
  if (!CountEntryBytes(writer.list, *writer.list.last, static_cast<std::uint32_t>(bytes))) {
    writer.state = EntryState::kLeftOut;
  }
}

bool NodeWithRoomFor(EntryWriter& writer, std::uint64_t bound) {
  const std::uint64_t room = std::max<std::uint64_t>(
      {bound, kSmallestNodeRoom, std::min<std::uint32_t>(writer.list.total, kGrownNodeRoom)});
  if (AppendTextNode(writer.list, room) != nullptr) return true;
  writer.state = EntryState::kNoMemory;
  return false;
}

void EndField(EntryWriter& writer) {
  if (writer.state == EntryState::kWriting && !EndsWithWholeCharacter(writer.field)) {
    writer.state = EntryState::kLeftOut;
  }
}

}  // namespace

EntryWriter StartEntry(TextList& list, TextEncoding target) {
  return EntryWriter{list, MarkOf(list), StartTextField(target, TextCharset::kLatin1), EntryState::kWriting};
}

void StartField(EntryWriter& writer, TextCharset charset) {
  EndField(writer);
  writer.field = StartTextField(writer.field.target, charset);
}

void PutPiece(EntryWriter& writer, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0 && writer.state == EntryState::kWriting) {
    std::size_t part = PartFitting(writer.field, count, FreeRoom(writer.list));
    if (part == 0) {
      const std::size_t next = std::min(count, kLargestPart);
      if (!NodeWithRoomFor(writer, PieceBound(writer.field, next))) return;
      part = next;
    }
    TextNode& node = *writer.list.last;
    std::size_t written = 0;
    const EncodeStatus status = EncodeTextPiece(writer.field, bytes, part, EntryOf(node) + node.entryBytes, &written);
    if (status != EncodeStatus::kDone) {
      writer.state = status == EncodeStatus::kNotUtf8 ? EntryState::kLeftOut : EntryState::kRefused;
      return;
    }
    CountWritten(writer, written);
    bytes += part;
    count -= part;
  }
}

void PutFrame(EntryWriter& writer, char frame) {
  EndField(writer);
  if (writer.state != EntryState::kWriting) return;
  // The frame characters are ASCII, which every ANSI code page keeps as it is.
  if (FreeRoom(writer.list) == 0 && !NodeWithRoomFor(writer, 1)) return;
  TextNode& node = *writer.list.last;
  EntryOf(node)[node.entryBytes] = static_cast<std::uint8_t>(frame);
  CountWritten(writer, 1);
}

SpiResult FinishEntry(EntryWriter& writer) {
  EndField(writer);
  switch (writer.state) {
    case EntryState::kNoMemory: return SPI_NO_MEMORY;
    case EntryState::kRefused: return SPI_INTERNAL_ERROR;
    case EntryState::kLeftOut: AbandonEntry(writer); return SPI_OK;
    case EntryState::kWriting: return SPI_OK;
  }
  return SPI_OK;
}

void AbandonEntry(EntryWriter& writer) {
  DropTextSince(writer.list, writer.start);
  writer.state = EntryState::kLeftOut;
}

}  // namespace tavik
