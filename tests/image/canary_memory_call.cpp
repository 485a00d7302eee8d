// Memory functions that call out, as a compiler can make of a copy loop: the check on the
// memory functions' object must refuse this one.
#include <cstddef>

extern "C" void* memmove(void* destination, const void* source, std::size_t count);

extern "C" void* memcpy(void* destination, const void* source, std::size_t count) {
  return memmove(destination, source, count);
}
