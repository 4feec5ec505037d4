set(UEFI_SOURCES ${CMAKE_SOURCE_DIR}/uefi/entry.cpp)
# Compiled with the image's flags, not linked into it yet: they need the
# stub's globals and log_message.
set(UEFI_UNLINKED_SOURCES ${CMAKE_SOURCE_DIR}/uefi/memory.cpp)
