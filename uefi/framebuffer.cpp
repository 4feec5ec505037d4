// Framebuffer description record: none is made yet.
#include "uefi/graphics.h"

extern "C" {
FramebufferInfoRecord* create_framebuffer_info_table()
{
    return nullptr;
}

void remove_framebuffer_info_table(FramebufferInfoRecord* /*record*/) {}
}
