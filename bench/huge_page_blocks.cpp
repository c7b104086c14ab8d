// Global memory blocks for the reading benchmarks: each block's bytes start
// on a huge-page boundary and are asked to be backed by huge pages, so that
// loading a 64 MiB list costs a few page faults instead of one per 4 KiB,
// which is most of the time a load takes on Linux. Linked before the Linux
// layer, these take the place of its heap blocks in walk_list and
// listreader_bench only; the tool's lists are a few kilobytes, and the
// Windows program has the system's own blocks.
#include <errno.h>
#include <stdint.h>
#include <sys/mman.h>
#include <windows.h>

namespace {

constexpr SIZE_T HUGE_PAGE_SIZE = 2 * 1024 * 1024;

// The header goes in the small page just before the bytes, so that no huge
// page is taken and zero-filled for the header alone.
struct alignas(16) BlockHeader {
  void *mapping;
  SIZE_T mappingLength;
};

}  // namespace

HGLOBAL WINAPI GlobalAlloc(UINT, SIZE_T bytes) {
  SIZE_T mappingLength = sizeof(BlockHeader) + bytes + HUGE_PAGE_SIZE;
  void *mapping =
      mmap(nullptr, mappingLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    SetLastError(ENOMEM);
    return nullptr;
  }
  uintptr_t start =
      (reinterpret_cast<uintptr_t>(mapping) + sizeof(BlockHeader) + HUGE_PAGE_SIZE - 1) &
      ~static_cast<uintptr_t>(HUGE_PAGE_SIZE - 1);
  // Only a hint: without huge pages the block still works, only slower.
  madvise(reinterpret_cast<void *>(start), bytes, MADV_HUGEPAGE);
  BlockHeader *header = reinterpret_cast<BlockHeader *>(start) - 1;
  header->mapping = mapping;
  header->mappingLength = mappingLength;
  return header;
}

LPVOID WINAPI GlobalLock(HGLOBAL memory) { return static_cast<BlockHeader *>(memory) + 1; }

BOOL WINAPI GlobalUnlock(HGLOBAL) { return FALSE; }

HGLOBAL WINAPI GlobalFree(HGLOBAL memory) {
  BlockHeader *header = static_cast<BlockHeader *>(memory);
  munmap(header->mapping, header->mappingLength);
  return nullptr;
}
