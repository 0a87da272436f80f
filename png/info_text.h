// The text that the picture information scan gathers: a list of heap nodes, one or more per
// text chunk in chunk order, and the movable InfoText block made from them for the host.
//
// The block holds every node's entry bytes back to back, the last byte (the last entry's line
// feed) replaced by a NUL, followed by kInfoTextSpareBytes zero bytes:
//
//   [Title]Sunset\n[Comment]\nHi\0 + 11 zero bytes
#pragma once

#include <cstdint>

#include "platform/platform.h"

namespace tavik {

// One node of the list: its entry bytes follow the record, in room given at allocation.
struct TextNode {
  std::uint32_t entryBytes;  // how many of the bytes behind the record belong to the text
  TextNode* next;
};

inline std::uint8_t* EntryOf(TextNode& node) { return reinterpret_cast<std::uint8_t*>(&node + 1); }

struct TextList {
  TextNode* first;
  TextNode* last;
  std::uint32_t total;  // the entry bytes of all nodes
};

inline constexpr TextList kEmptyTextList{nullptr, nullptr, 0};

// Zero bytes behind the text in the block.
inline constexpr std::uint32_t kInfoTextSpareBytes = 11;
// The most entry bytes a block holds. A text chunk whose entry would take the total past it is
// left out as if it were absent: a zTXt chunk of a megabyte may inflate to gigabytes, which a
// 32-bit host cannot hold, while the picture itself decodes fine. PNG's reference library drops
// a decompressed ancillary chunk beyond the same size.
inline constexpr std::uint32_t kLargestTextTotal = 8000000;
static_assert(std::uint64_t{kLargestTextTotal} + kInfoTextSpareBytes <= UINT32_MAX,
              "the block's size fits its 32-bit request");

// Where a list stood before a chunk's nodes were appended, so that they can be dropped again.
struct TextMark {
  TextNode* last;
  std::uint32_t total;
};
inline TextMark MarkOf(const TextList& list) { return TextMark{list.last, list.total}; }

// A new node with room for `room` entry bytes, entry size 0, appended to the list; null when it
// cannot be allocated (also when its size cannot be represented). The room is not initialised.
TextNode* AppendTextNode(TextList& list, std::uint64_t room);

// True when `bytes` more entry bytes keep the total within kLargestTextTotal.
inline bool TextFits(const TextList& list, std::uint64_t bytes) {
  return bytes <= kLargestTextTotal - list.total;
}

// Gives `node` (of the list) `bytes` entry bytes and adds them to the total. False, changing
// nothing, when the total would pass kLargestTextTotal.
bool CountEntryBytes(TextList& list, TextNode& node, std::uint32_t bytes);

// Releases the nodes appended since `mark` was taken and restores the total: the list is as it
// was then.
void DropTextSince(TextList& list, TextMark mark);

// The InfoText block of a list whose total is not 0, unlocked; 0 when the block cannot be
// allocated or locked (nothing is then left allocated).
platform::BlockHandle BuildInfoText(const TextList& list);

// Releases every node; the list is empty afterwards.
void ReleaseTextList(TextList& list);

}  // namespace tavik
