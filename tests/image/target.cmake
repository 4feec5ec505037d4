# Images for the host-side layout test: two stand-in kernels of different
# sizes, so that the layout rules are checked on more than one layout.
foreach(case small:40000:0x38F84 odd:300001:0)
  string(REPLACE ":" ";" parts ${case})
  list(GET parts 0 name)
  list(GET parts 1 bytes)
  list(GET parts 2 bss)
  set(kernel ${CMAKE_BINARY_DIR}/tests/layout-${name}.kernel)
  add_custom_command(OUTPUT ${kernel}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/image/make-filler ${bytes} ${kernel}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/image/make-filler)
  boot_image(layout-${name} KERNEL ${kernel} KERNEL_BSS ${bss})
  set(prefix ${CMAKE_BINARY_DIR}/images/layout-${name})
  add_custom_command(OUTPUT ${prefix}.syms
    COMMAND arm-none-eabi-nm ${prefix}.elf > ${prefix}.syms
    DEPENDS ${prefix}.elf)
  add_custom_target(syms_layout_${name} ALL DEPENDS ${prefix}.syms)
endforeach()
