// Forced include for code that runs before the Global offset table is
// corrected: every declaration, extern ones included, gets hidden visibility,
// so globals are reached relative to the program counter, never through the
// table.
#pragma GCC visibility push(hidden)
