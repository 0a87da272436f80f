// The text that the picture information scan gathers: a list of heap nodes holding the entries
// in chunk order, already in the block's encoding, and the movable InfoText block made from
// them for the host.
//
// The block holds its prefix (the byte order mark of a UTF-8 block, or nothing), then every
// node's entry bytes back to back, the last byte (the last entry's line feed) replaced by a NUL,
// followed by kInfoTextSpareBytes zero bytes:
//
//   [Title]Sunset\n[Comment]\nHi\0 + 11 zero bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/results.h"
#include "core/text_encoding.h"
#include "platform/platform.h"

namespace tavik {

// One node of the list: its entry bytes follow the record, in `room` bytes given at allocation.
struct TextNode {
  std::uint32_t entryBytes;  // how many of the bytes behind the record belong to the text
  std::uint32_t room;
  TextNode* next;
};

inline std::uint8_t* EntryOf(TextNode& node) { return reinterpret_cast<std::uint8_t*>(&node + 1); }

// Zero bytes behind the text in the block.
inline constexpr std::uint32_t kInfoTextSpareBytes = 11;
// The most bytes of text a block holds, its prefix included. A text chunk whose entry would take
// the total past it is left out as if it were absent: a zTXt chunk of a megabyte may inflate to
// gigabytes, which a 32-bit host cannot hold, while the picture itself decodes fine. PNG's
// reference library drops a decompressed ancillary chunk beyond the same size.
inline constexpr std::uint32_t kLargestTextTotal = 8000000;
static_assert(std::uint64_t{kLargestTextTotal} + kInfoTextSpareBytes <= UINT32_MAX,
              "the block's size fits its 32-bit request");

struct TextList {
  TextNode* first;
  TextNode* last;
  std::uint32_t total;                   // the entry bytes of all nodes
  std::uint32_t limit = kLargestTextTotal;  // the most entry bytes: the block's prefix left out
};

inline constexpr TextList kEmptyTextList{nullptr, nullptr, 0};

// The empty list of a block that starts with `prefixBytes` bytes.
constexpr TextList TextListBehind(std::uint32_t prefixBytes) {
  return TextList{nullptr, nullptr, 0, kLargestTextTotal - prefixBytes};
}

// Where a list stood before a chunk's entry was written, so that it can be dropped again.
struct TextMark {
  TextNode* last;
  std::uint32_t lastBytes;  // the entry bytes of that node then
  std::uint32_t total;
};
inline TextMark MarkOf(const TextList& list) {
  return TextMark{list.last, list.last != nullptr ? list.last->entryBytes : 0, list.total};
}

// A new node with room for `room` entry bytes, entry size 0, appended to the list; null when it
// cannot be allocated (also when its size cannot be represented). The room is not initialised.
TextNode* AppendTextNode(TextList& list, std::uint64_t room);

// True when `bytes` more entry bytes keep the total within the list's limit.
inline bool TextFits(const TextList& list, std::uint64_t bytes) { return bytes <= list.limit - list.total; }

// Gives `node` (the list's last) `bytes` more entry bytes and adds them to the total. False,
// changing nothing, when the total would pass the list's limit.
bool CountEntryBytes(TextList& list, TextNode& node, std::uint32_t bytes);

// Releases the nodes appended since `mark` was taken and restores the bytes and the total: the
// list is as it was then.
void DropTextSince(TextList& list, TextMark mark);

// The InfoText block of a list whose total is not 0: `prefix`, then the entries. Unlocked; 0
// when the block cannot be allocated or locked (nothing is then left allocated).
platform::BlockHandle BuildInfoText(const TextList& list, std::span<const std::uint8_t> prefix);

// Releases every node; the list is empty afterwards.
void ReleaseTextList(TextList& list);

// ---- Writing one entry ---------------------------------------------------------------------------
// An entry is written field by field, each field in pieces, through the encoder of its field:
// the bytes land in the list in the block's encoding, nodes appended as they fill. An entry is
// left out whole, as if its chunk were absent, when it would take the list past its limit (the
// writing stops there, so a caller can stop inflating) or when a UTF-8 field is not well-formed.
enum class EntryState : std::uint8_t {
  kWriting,
  kLeftOut,
  kNoMemory,  // a node could not be allocated
  kRefused,   // the system refused to convert a piece
};

struct EntryWriter {
  TextList& list;
  TextMark start;
  TextFieldEncoder field;
  EntryState state;
};

// Starts an entry at the end of `list`, with a Latin-1 field.
EntryWriter StartEntry(TextList& list, TextEncoding target);
// Ends the field so far (one cut off inside a UTF-8 sequence leaves the entry out) and starts one
// in `charset`.
void StartField(EntryWriter& writer, TextCharset charset);
// Writes `count` bytes of the current field; nothing once the entry is no longer being written.
void PutPiece(EntryWriter& writer, const std::uint8_t* bytes, std::size_t count);
// Writes one ASCII character (a bracket, a line feed) as a Latin-1 field of its own.
void PutFrame(EntryWriter& writer, char frame);
// Ends the entry: a left-out entry is dropped (SPI_OK), a node that could not be allocated is
// SPI_NO_MEMORY and a refused conversion SPI_INTERNAL_ERROR (the list is released later).
SpiResult FinishEntry(EntryWriter& writer);
// Drops what the entry wrote (a damaged chunk): the list is as it was at StartEntry.
void AbandonEntry(EntryWriter& writer);

}  // namespace tavik
