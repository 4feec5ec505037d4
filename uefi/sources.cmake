# The UEFI loader stub. All of it runs before the image's Global offset table
# is corrected.
set(UEFI_PORTABLE_SOURCES
  ${CMAKE_SOURCE_DIR}/uefi/entry.cpp
  ${CMAKE_SOURCE_DIR}/uefi/memory.cpp
  ${CMAKE_SOURCE_DIR}/uefi/device_tree.cpp
  ${CMAKE_SOURCE_DIR}/uefi/console.cpp
  ${CMAKE_SOURCE_DIR}/uefi/format.cpp
  ${CMAKE_SOURCE_DIR}/uefi/options.cpp
  ${CMAKE_SOURCE_DIR}/uefi/cpu_state.cpp
  ${CMAKE_SOURCE_DIR}/uefi/graphics.cpp
  ${CMAKE_SOURCE_DIR}/uefi/framebuffer.cpp
  ${CMAKE_SOURCE_DIR}/uefi/secure_boot.cpp
  ${CMAKE_SOURCE_DIR}/uefi/file_loader.cpp
  ${CMAKE_SOURCE_DIR}/uefi/initrd.cpp
  ${CMAKE_SOURCE_DIR}/uefi/random_seed.cpp
  ${CMAKE_SOURCE_DIR}/uefi/tpm_log.cpp
  ${CMAKE_SOURCE_DIR}/uefi/pci.cpp)
# Reads the processor's registers; host tests link stand-ins instead.
set(UEFI_TARGET_SOURCES ${CMAKE_SOURCE_DIR}/uefi/cpu_registers.cpp)
set(UEFI_SOURCES ${UEFI_PORTABLE_SOURCES} ${UEFI_TARGET_SOURCES})
