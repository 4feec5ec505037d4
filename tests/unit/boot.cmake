# Unpack driver and fatal halt with a stand-in decoder (host build).
unit_test(unpack_test PREFIX unpack
  SOURCES tests/unit/unpack_test.cpp boot/unpack.cpp boot/halt.cpp boot/heap.cpp
  INCLUDES include .)
