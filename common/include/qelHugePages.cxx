/*
 * Narrows a block to the whole 2 MiB pages inside it and passes only that range to madvise.
 */
#include "qelHugePages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qel
{

void
AdviseHugePages(void * block, std::size_t bytes)
{
  constexpr std::uintptr_t hugePage = std::uintptr_t{ 1 } << 21;
  if (block == nullptr || bytes < (std::size_t{ 8 } << 20))
  {
    return;
  }
  // Rounds up, so a block at 0x201000 starts its advice at 0x400000 and memory before it is left
  // out.
  const std::uintptr_t start = (reinterpret_cast<std::uintptr_t>(block) + hugePage - 1) & ~(hugePage - 1);
  const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(block) + bytes) & ~(hugePage - 1);
  if (end > start)
  {
    // Advice only: where the system refuses it, plain pages serve.
    ::madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
  }
}

} // namespace qel
