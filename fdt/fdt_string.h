// String and memory routines used by fdt/. In the image they come from rt/
// (hand-written, position-independent); a hosted build takes the C library's.
#pragma once

#include <cstddef>

#if __STDC_HOSTED__
#include <cstring>
#else
extern "C" {
void* memcpy(void* dest, const void* src, std::size_t n);
void* memmove(void* dest, const void* src, std::size_t n);
void* memset(void* s, int c, std::size_t n);
int memcmp(const void* a, const void* b, std::size_t n);
void* memchr(const void* s, int c, std::size_t n);
std::size_t strlen(const char* s);
}
#endif
