// Graphics mode setup. Mode changes are not offered yet: the request is
// kept as none and no framebuffer is described.
#include "uefi/graphics.h"

extern "C" {
GraphicsRequest graphics_request;

void parse_video_options(const char* /*text*/) {}

EFI_STATUS setup_graphics_output(FramebufferInfoRecord* /*record*/,
                                 const EFI_GUID* /*protocol_guid*/, UINTN /*handle_buffer_size*/)
{
    return EFI_UNSUPPORTED;
}
}
