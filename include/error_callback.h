// Error callback: takes a NUL-terminated message and never returns.
#pragma once

extern "C" {
using ErrorCallback = void (*)(const char* message);
}
