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
// The largest total a block can be made for: total + kInfoTextSpareBytes must fit in 32 bits.
inline constexpr std::uint32_t kMaxTextTotal = UINT32_MAX - kInfoTextSpareBytes;

// A new node with room for `room` entry bytes, entry size 0, appended to the list; null when it
// cannot be allocated (also when its size cannot be represented). The room is not initialised.
TextNode* AppendTextNode(TextList& list, std::uint64_t room);

// Gives `node` (of the list) `bytes` entry bytes and adds them to the total. False, changing
// nothing, when the total would pass kMaxTextTotal.
bool CountEntryBytes(TextList& list, TextNode& node, std::uint32_t bytes);

// The InfoText block of a list whose total is not 0, unlocked; 0 when the block cannot be
// allocated or locked (nothing is then left allocated).
platform::BlockHandle BuildInfoText(const TextList& list);

// Releases every node; the list is empty afterwards.
void ReleaseTextList(TextList& list);

}  // namespace tavik
