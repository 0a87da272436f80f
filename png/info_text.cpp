/*
 * Gathers text in a linked list of heap nodes and joins it into one movable block. A node counts
 * for nothing until CountEntryBytes gives it a size. The list's total must equal the sum of those
 * sizes, because BuildInfoText allocates by it and copies without checking again.
 */
#include "png/info_text.h"

#include <cstddef>
#include <cstring>
#include <limits>

#include "core/memory.h"

namespace tavik {

TextNode* AppendTextNode(TextList& list, std::uint64_t room) {
  constexpr std::uint64_t kLargestRoom = std::numeric_limits<std::size_t>::max() - sizeof(TextNode);
  // Tested while room is still 64 bits wide, before the cast below could cut it.
  if (room > kLargestRoom) return nullptr;
  auto* node = static_cast<TextNode*>(HeapAllocate(sizeof(TextNode) + static_cast<std::size_t>(room)));
  if (node == nullptr) return nullptr;
  node->entryBytes = 0;
  node->next = nullptr;
  if (list.last == nullptr) {
    list.first = node;
  } else {
    list.last->next = node;
  }
  list.last = node;
  return node;
}

// Meant for one call per node: a second would replace the node's size yet add to the total again.
// The size is not checked against the node's room.
bool CountEntryBytes(TextList& list, TextNode& node, std::uint32_t bytes) {
  if (!TextFits(list, bytes)) return false;
  node.entryBytes = bytes;
  list.total += bytes;
  return true;
}

platform::BlockHandle BuildInfoText(const TextList& list) {
  const platform::BlockHandle block = platform::AllocateMovable(list.total + kInfoTextSpareBytes, false);
  if (block == 0) return 0;
  auto* text = static_cast<std::uint8_t*>(platform::LockMovable(block));
  if (text == nullptr) {
    platform::FreeMovable(block);
    return 0;
  }
  std::uint8_t* end = text;
  for (TextNode* node = list.first; node != nullptr; node = node->next) {
    std::memcpy(end, EntryOf(*node), node->entryBytes);
    end += node->entryBytes;
  }
  // Needs a total of at least 1, or this writes before the block. Entries of 14 and 13 bytes put
  // the NUL at offset 26 of a 38-byte block.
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
  // A null mark means the list was empty then, so every node goes.
  if (mark.last == nullptr) {
    ReleaseNodes(list.first);
    list.first = nullptr;
  } else {
    ReleaseNodes(mark.last->next);
    mark.last->next = nullptr;
  }
  list.last = mark.last;
  list.total = mark.total;
}

void ReleaseTextList(TextList& list) {
  ReleaseNodes(list.first);
  list = kEmptyTextList;
}

}  // namespace tavik
