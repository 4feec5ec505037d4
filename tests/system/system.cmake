# QEMU system tests: boot images of the cross build (${TARGET_DIR}) under
# QEMU's own loader, the shim and U-Boot, and check the test kernel's report.
set(SYSTEM_DIR ${CMAKE_SOURCE_DIR}/tests/system)
set(SYSTEM_TREE_DIR ${CMAKE_BINARY_DIR}/system-trees)
file(MAKE_DIRECTORY ${SYSTEM_TREE_DIR})

find_program(DTC dtc REQUIRED)
set(system_trees)
foreach(tree virt-512m bank-40100000 bank-00100000 bank-40000000-128m usable-memory)
  add_custom_command(OUTPUT ${SYSTEM_TREE_DIR}/${tree}.dtb
    COMMAND ${DTC} -q -I dts -O dtb -o ${SYSTEM_TREE_DIR}/${tree}.dtb ${SYSTEM_DIR}/trees/${tree}.dts
    DEPENDS ${SYSTEM_DIR}/trees/${tree}.dts)
  list(APPEND system_trees ${SYSTEM_TREE_DIR}/${tree}.dtb)
endforeach()
add_custom_command(OUTPUT ${SYSTEM_TREE_DIR}/atags.bin
  COMMAND ${SYSTEM_DIR}/trees/make-atags ${SYSTEM_TREE_DIR}/atags.bin
  DEPENDS ${SYSTEM_DIR}/trees/make-atags)
list(APPEND system_trees ${SYSTEM_TREE_DIR}/atags.bin)
add_custom_target(system_trees ALL DEPENDS ${system_trees})

add_executable(system_tests
  ${SYSTEM_DIR}/boot_test.cpp ${SYSTEM_DIR}/halt_test.cpp ${SYSTEM_DIR}/cache_test.cpp
  ${SYSTEM_DIR}/sweep_test.cpp
  ${SYSTEM_DIR}/process.cpp ${SYSTEM_DIR}/report.cpp ${SYSTEM_DIR}/qemu.cpp)
add_dependencies(system_tests system_trees)
target_include_directories(system_tests PRIVATE ${CMAKE_SOURCE_DIR}/include)
target_compile_options(system_tests PRIVATE ${HOST_WARNINGS})
target_compile_definitions(system_tests PRIVATE
  SYSTEM_TARGET_DIR="${TARGET_DIR}" SYSTEM_TREE_DIR="${SYSTEM_TREE_DIR}")
target_link_libraries(system_tests PRIVATE GTest::gtest_main PkgConfig::LZMA)
# One CTest test per scenario, so that they run in parallel.
gtest_discover_tests(system_tests TEST_PREFIX "system." NO_PRETTY_VALUES PROPERTIES TIMEOUT 120 LABELS system)

# The UEFI road under the packaged UEFI firmware and U-Boot's bootefi; and the
# kernel's UEFI report against hand-made tables handed over by the shim.
add_custom_command(OUTPUT ${SYSTEM_TREE_DIR}/fake-uefi.dtb ${SYSTEM_TREE_DIR}/fake-uefi.bin
  COMMAND ${DTC} -q -I dts -O dtb -o ${SYSTEM_TREE_DIR}/fake-uefi.dtb ${SYSTEM_DIR}/trees/fake-uefi.dts
  COMMAND ${SYSTEM_DIR}/trees/make-fake-uefi ${SYSTEM_TREE_DIR}/fake-uefi.bin
  DEPENDS ${SYSTEM_DIR}/trees/fake-uefi.dts ${SYSTEM_DIR}/trees/make-fake-uefi)
add_custom_command(OUTPUT ${SYSTEM_TREE_DIR}/reserved-virt.dtb
  COMMAND ${SYSTEM_DIR}/trees/make-reserved-virt ${SYSTEM_TREE_DIR}/reserved-virt.dtb
  DEPENDS ${SYSTEM_DIR}/trees/make-reserved-virt)
add_custom_command(OUTPUT ${SYSTEM_TREE_DIR}/board-marker.dtb
  COMMAND ${DTC} -q -I dts -O dtb -o ${SYSTEM_TREE_DIR}/board-marker.dtb ${SYSTEM_DIR}/trees/board-marker.dts
  DEPENDS ${SYSTEM_DIR}/trees/board-marker.dts)
add_custom_target(uefi_system_trees ALL
  DEPENDS ${SYSTEM_TREE_DIR}/fake-uefi.dtb ${SYSTEM_TREE_DIR}/fake-uefi.bin
          ${SYSTEM_TREE_DIR}/reserved-virt.dtb ${SYSTEM_TREE_DIR}/board-marker.dtb)
add_executable(uefi_system_tests
  ${SYSTEM_DIR}/uefi_test.cpp ${SYSTEM_DIR}/uefi_graphics_test.cpp ${SYSTEM_DIR}/uefi_volume.cpp
  ${SYSTEM_DIR}/process.cpp ${SYSTEM_DIR}/report.cpp ${SYSTEM_DIR}/qemu.cpp)
add_dependencies(uefi_system_tests uefi_system_trees)
target_compile_options(uefi_system_tests PRIVATE ${HOST_WARNINGS})
target_compile_definitions(uefi_system_tests PRIVATE
  SYSTEM_TARGET_DIR="${TARGET_DIR}" SYSTEM_TREE_DIR="${SYSTEM_TREE_DIR}")
target_link_libraries(uefi_system_tests PRIVATE GTest::gtest_main PkgConfig::LZMA)
gtest_discover_tests(uefi_system_tests TEST_PREFIX "system." NO_PRETTY_VALUES
  PROPERTIES TIMEOUT 120 LABELS system)

# The build check refuses UEFI entries that reach GOT or absolute-address use.
add_test(NAME image_uefi_check_rejects
  COMMAND ${SYSTEM_DIR}/uefi-check-rejects ${TARGET_DIR}/libimage.a)
set_tests_properties(image_uefi_check_rejects PROPERTIES LABELS unit)
