// Character output of the boot program: the shipped image writes nothing.
#include "boot_registers.h"

extern "C" void boot_write_char(char) {}
