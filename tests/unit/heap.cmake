# Boot heap unit tests, plain and with the sanitizers.
unit_test(heap_test PREFIX heap
  SOURCES ${CMAKE_SOURCE_DIR}/tests/unit/heap_test.cpp ${CMAKE_SOURCE_DIR}/boot/heap.cpp
  INCLUDES ${CMAKE_SOURCE_DIR}/include)
