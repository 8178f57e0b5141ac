// Counts the live allocations of a test program: its heap blocks, by replacing the
// program's global allocation functions, and the IR's pool slots. Include it in exactly
// one source file of a test program: it defines those functions.
#pragma once

#include <cstdlib>
#include <new>

#include "exp.h"

namespace zimro_test {

inline long live_heap_blocks = 0;

inline void* counted_alloc(std::size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) throw std::bad_alloc();
  ++live_heap_blocks;
  return block;
}

inline void counted_free(void* block) noexcept {
  if (!block) return;
  --live_heap_blocks;
  std::free(block);
}

// Heap blocks and the IR's pool slots, which statements and expressions take instead.
inline long live_allocations() { return live_heap_blocks + ir_pool::live_nodes(); }

// How many allocations the action leaves live (negative when it frees).
template <typename Action>
long blocks_made_by(Action&& action) {
  const long before = live_allocations();
  action();
  return live_allocations() - before;
}

}  // namespace zimro_test

void* operator new(std::size_t size) { return zimro_test::counted_alloc(size); }
void* operator new[](std::size_t size) { return zimro_test::counted_alloc(size); }
void operator delete(void* block) noexcept { zimro_test::counted_free(block); }
void operator delete[](void* block) noexcept { zimro_test::counted_free(block); }
void operator delete(void* block, std::size_t) noexcept { zimro_test::counted_free(block); }
void operator delete[](void* block, std::size_t) noexcept { zimro_test::counted_free(block); }
