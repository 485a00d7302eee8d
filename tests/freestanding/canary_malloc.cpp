// A driver file that allocates from the C library: the freestanding check must refuse it.
#include <cstddef>
extern "C" void* malloc(std::size_t);
void* CanaryAllocate(std::size_t n);
void* CanaryAllocate(std::size_t n) { return malloc(n); }
