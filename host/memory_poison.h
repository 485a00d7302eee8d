// Marks host memory that drivers must not touch, so that the sanitizer build stops at the
// first stray read or write. Outside that build the calls do nothing.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define HOST_MEMORY_POISONING 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HOST_MEMORY_POISONING 1
#endif
#endif

#if defined(HOST_MEMORY_POISONING)
#include <sanitizer/asan_interface.h>
#endif

namespace host {

inline void MemoryPoison(const void* address, std::size_t size) {
#if defined(HOST_MEMORY_POISONING)
  ASAN_POISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

inline void MemoryUnpoison(const void* address, std::size_t size) {
#if defined(HOST_MEMORY_POISONING)
  ASAN_UNPOISON_MEMORY_REGION(address, size);
#else
  (void)address;
  (void)size;
#endif
}

}  // namespace host
