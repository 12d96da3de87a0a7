// Loaded into a program under test with LD_PRELOAD: replaces the global
// operator new and delete by ones that model a heap with a fixed amount of
// room. TWINEX_HEAP_LIMIT (bytes) is the most the program may hold at one
// time in blocks from operator new. A request beyond it is refused, and the
// heap is then full: from there on a request is granted only from the room
// that blocks given back after the refusal have made. This is the heap a
// program meets when memory has really run out, whatever the size of the
// request that found it out. Without the variable nothing is limited.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

std::int64_t g_limit = -1;  // -1: not read yet; 0: no limit
std::int64_t g_held = 0;

std::int64_t limit() {
  if (g_limit < 0) {
    const char* text = std::getenv("TWINEX_HEAP_LIMIT");
    g_limit = text != nullptr ? std::strtoll(text, nullptr, 10) : 0;
    if (g_limit < 0) g_limit = 0;
  }
  return g_limit;
}

void* allocate(std::size_t size) noexcept {
  const std::int64_t most = limit();
  if (most != 0 && g_held + static_cast<std::int64_t>(size) > most) {
    // Full: what is held now is all there is.
    g_limit = g_held > 0 ? g_held : 1;
    return nullptr;
  }
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block != nullptr) g_held += static_cast<std::int64_t>(malloc_usable_size(block));
  return block;
}

void release(void* block) noexcept {
  if (block == nullptr) return;
  g_held -= static_cast<std::int64_t>(malloc_usable_size(block));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new[](std::size_t size) {
  void* block = allocate(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
