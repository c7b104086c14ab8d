#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <windows.h>

#include <unordered_set>

#include "faults.h"

namespace {

// A block is its header followed by its bytes; the handle is the header.
// Large blocks have a mapping of their own (mapping is its start), the rest
// come from the heap (mapping is null).
struct alignas(16) BlockHeader {
  SIZE_T size;
  void *mapping;
  SIZE_T mappingLength;
  UINT locks;
};

// The blocks handed out and not yet freed: a handle or address that is not
// one of them is refused, never followed.
std::unordered_set<const BlockHeader *> &Blocks() {
  static std::unordered_set<const BlockHeader *> blocks;
  return blocks;
}

BlockHeader *ToBlock(HGLOBAL memory) {
  BlockHeader *header = static_cast<BlockHeader *>(memory);
  if (Blocks().count(header) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return header;
}

// Blocks this large are mapped with their bytes starting on a huge-page
// boundary and asked to be backed by huge pages: filling a large list then
// costs a few page faults instead of one per 4 KiB, which is most of the
// time spent loading it. The header goes in the small page just before, so
// that no huge page is taken and zero-filled for the header alone.
constexpr SIZE_T HUGE_PAGE_SIZE = 2 * 1024 * 1024;

BlockHeader *AllocateFromHeap(SIZE_T length) {
  // Heap blocks are zero-filled, as mapped ones are.
  BlockHeader *header = static_cast<BlockHeader *>(calloc(1, length));
  if (header) header->mapping = nullptr;
  return header;
}

BlockHeader *AllocateMapped(SIZE_T length) {
  if (length > SIZE_MAX - HUGE_PAGE_SIZE) return nullptr;
  SIZE_T mappingLength = length + HUGE_PAGE_SIZE;
  void *mapping =
      mmap(nullptr, mappingLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  uintptr_t bytes =
      (reinterpret_cast<uintptr_t>(mapping) + sizeof(BlockHeader) + HUGE_PAGE_SIZE - 1) &
      ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);
  // Only a hint: without huge pages the block still works, only slower.
  madvise(reinterpret_cast<void *>(bytes), length - sizeof(BlockHeader), MADV_HUGEPAGE);
  BlockHeader *header = reinterpret_cast<BlockHeader *>(bytes) - 1;
  header->mapping = mapping;
  header->mappingLength = mappingLength;
  return header;
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  if (InjectFault("GlobalAlloc")) return nullptr;
  // Every block is zero-filled and stays where it is; other kinds of block
  // are not modelled.
  if (flags != (GMEM_MOVEABLE | GMEM_ZEROINIT)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  SIZE_T length = sizeof(BlockHeader) + bytes;
  BlockHeader *header =
      length >= HUGE_PAGE_SIZE ? AllocateMapped(length) : AllocateFromHeap(length);
  if (!header) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  header->size = bytes;
  header->locks = 0;
  Blocks().insert(header);
  return header;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) {
  BlockHeader *header = ToBlock(memory);
  if (!header) return nullptr;
  // As on Windows, a block of zero bytes has no address to lock.
  if (header->size == 0) {
    SetLastError(ERROR_EMPTY_BLOCK);
    return nullptr;
  }
  ++header->locks;
  return header + 1;
}

HGLOBAL WINAPI GlobalHandle(LPCVOID address) {
  // The header lies just before the bytes; only an address that is the
  // start of a block's bytes has one.
  const BlockHeader *header = static_cast<const BlockHeader *>(address) - 1;
  if (!address || Blocks().count(header) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<BlockHeader *>(header);
}

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  BlockHeader *header = ToBlock(memory);
  if (!header) return FALSE;
  if (header->locks > 0) --header->locks;
  // FALSE with NO_ERROR: the block is no longer locked.
  SetLastError(NO_ERROR);
  return header->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  BlockHeader *header = ToBlock(memory);
  if (!header) return memory;
  Blocks().erase(header);
  if (header->mapping)
    munmap(header->mapping, header->mappingLength);
  else
    free(header);
  return nullptr;
}
