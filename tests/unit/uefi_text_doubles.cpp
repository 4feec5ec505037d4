// See uefi_text_doubles.h.
#include <gtest/gtest.h>

#include "uefi_text_doubles.h"

#include "uefi/graphics.h"

std::vector<std::string> video_option_texts;
std::function<void(const char* text)> on_video_options;

extern "C" {
EFI_SYSTEM_TABLE* efi_system_table;

void parse_video_options(const char* text)
{
    // Stored as a copy first, so the text outlasts the caller's buffer and is already recorded
    // when the callback runs.
    video_option_texts.emplace_back(text);
    if (on_video_options)
        on_video_options(text);
}
}
