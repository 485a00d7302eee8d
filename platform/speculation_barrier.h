// A barrier against bounds-check bypass: no later instruction starts, even speculatively,
// before the size checks in front of it have resolved. Handlers of outside buffers put it
// between their checks and the first access the checked sizes steer.
#pragma once

inline void SpeculationBarrier() {
#if defined(__x86_64__)
  // LFENCE waits for every earlier instruction to complete before any later one starts.
  __asm__ __volatile__("lfence" ::: "memory");
#elif defined(__aarch64__)
  __asm__ __volatile__("dsb sy\n\tisb" ::: "memory");
#else
#error "no speculation barrier for this target"
#endif
}
