// Property values overwritten in place, without moving anything.
#include "fdt_blob.h"
#include "fdt_string.h"

extern "C" int fdt_setprop_inplace(void* fdt, int nodeoffset, const char* name, const void* val,
                                   int len)
{
    int length;
    const void* value = fdt_getprop(fdt, nodeoffset, name, &length);
    if (value == nullptr)
        return length;
    if (length != len)
        return -FDT_ERR_NOSPACE;
    memcpy(const_cast<void*>(value), val, std::size_t(length));
    return 0;
}
