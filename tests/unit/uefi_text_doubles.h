// What the stub's text tests put in place of the rest of the stub: the
// system-table pointer that the entry defines in the image, and a record of
// the texts handed to the graphics option parser.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_firmware.h"
#include "uefi/stub.h"

// Every text given to parse_video_options, in order, and what it runs
// (while the option parser's working copy is live).
extern std::vector<std::string> video_option_texts;
extern std::function<void(const char* text)> on_video_options;


// A fake firmware, the stub pointed at it, and the option flags at their
// defaults.
class StubTextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        efi_system_table = fw.system_table();
        boot_option_flags = BOOT_OPTION_DEFAULTS;
        video_option_texts.clear();
        on_video_options = nullptr;
    }
    void TearDown() override
    {
        efi_system_table = nullptr;
        on_video_options = nullptr;
    }

    fake::Firmware fw;
};
