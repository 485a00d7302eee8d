// The four memory functions driver code may call. They compile to calls of memcpy,
// memmove, memset and memcmp (or inline code), which a firmware build provides.
#pragma once

#include <cstddef>

inline void* MemCopy(void* dst, const void* src, std::size_t n) { return __builtin_memcpy(dst, src, n); }
inline void* MemMove(void* dst, const void* src, std::size_t n) { return __builtin_memmove(dst, src, n); }
inline void* MemFill(void* dst, int value, std::size_t n) { return __builtin_memset(dst, value, n); }
inline int MemCompare(const void* a, const void* b, std::size_t n) { return __builtin_memcmp(a, b, n); }
