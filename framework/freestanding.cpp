// GCC may emit calls to these even in freestanding code (block copies and
// clears of records); there is no C runtime to provide them.

#include <stddef.h>

extern "C" {

void* memcpy(void* dest, const void* src, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    auto* s = static_cast<const unsigned char*>(src);
    while (n--) *d++ = *s++;
    return dest;
}

void* memset(void* dest, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(dest);
    while (n--) *d++ = static_cast<unsigned char>(c);
    return dest;
}

}  // extern "C"
