// Global memory blocks onto the C library's heap, and large ones onto
// mappings of their own with their pages made at once: one zero-filled
// block a handle, locked in place, every handle checked against the blocks
// handed out.
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <windows.h>

#include <unordered_set>

#include "faults.h"

namespace {

// A block is its header followed by its bytes; the handle is the header.
struct alignas(16) BlockHeader {
  SIZE_T size;
  UINT locks;
  bool mapped;  // mapped on its own, not taken from the heap
};

// From this size on, a block is mapped with its pages made at once: a list
// read into it then costs one call that fills its page tables, not a fault
// for each page as the read first touches it.
const SIZE_T MAPPED_BLOCK_SIZE = 1 << 20;

// A zero-filled block of the size, header included; null when there is no
// room.
BlockHeader *MakeBlock(SIZE_T size) {
  if (size < MAPPED_BLOCK_SIZE) {
    BlockHeader *header = static_cast<BlockHeader *>(calloc(1, size));
    if (header) header->mapped = false;
    return header;
  }
  void *pages = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (pages == MAP_FAILED) return nullptr;
  BlockHeader *header = static_cast<BlockHeader *>(pages);
  header->mapped = true;
  return header;
}

// The blocks handed out and not yet freed: a handle or address that is not
// one of them is refused, never followed. The table lasts as long as the
// process, so that blocks still held at its end are reachable to the end.
std::unordered_set<const BlockHeader *> &Blocks() {
  static std::unordered_set<const BlockHeader *> *blocks =
      new std::unordered_set<const BlockHeader *>;
  return *blocks;
}

BlockHeader *ToBlock(HGLOBAL memory) {
  BlockHeader *header = static_cast<BlockHeader *>(memory);
  if (Blocks().count(header) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return header;
}

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT flags, SIZE_T bytes) {
  LayerCall call("GlobalAlloc");
  if (call.Fails()) return nullptr;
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
  // Zero-filled, as asked.
  BlockHeader *header = MakeBlock(sizeof(BlockHeader) + bytes);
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
  LayerCall call("GlobalLock");
  if (call.Fails()) return nullptr;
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

BOOL WINAPI GlobalUnlock(HGLOBAL memory) {
  // A failure is FALSE with the last error set, beside the FALSE with
  // NO_ERROR of a block that is unlocked now.
  LayerCall call("GlobalUnlock");
  if (call.Fails()) return FALSE;
  BlockHeader *header = ToBlock(memory);
  if (!header) return FALSE;
  if (header->locks > 0) --header->locks;
  // FALSE with NO_ERROR: the block is no longer locked.
  SetLastError(NO_ERROR);
  return header->locks > 0;
}

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  // A free that fails leaves the block where it is.
  LayerCall call("GlobalFree");
  if (call.Fails()) return memory;
  BlockHeader *header = ToBlock(memory);
  if (!header) return memory;
  Blocks().erase(header);
  if (header->mapped)
    munmap(header, sizeof(BlockHeader) + header->size);
  else
    free(header);
  return nullptr;
}
