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
