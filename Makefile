# Boot image for 32-bit ARM: build, test and demo.
#
#   make demo                                 boot the demo kernel under QEMU
#   make check                                build everything, run every test
#   make bench                                XZ decoder against liblzma
#   make image KERNEL=path/to/Image [KERNEL_BSS=bytes]   write out/image.bin

OUT        := out
HOST_DIR   := $(OUT)/host
TARGET_DIR := $(OUT)/target
JOBS       ?= $(shell nproc)
KERNEL_BSS ?= 0
CMAKE_GEN  := -G Ninja
TARGET_CONFIGURE := cmake -S . -B $(TARGET_DIR) $(CMAKE_GEN) --log-level=WARNING \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/arm-none-eabi.cmake
# Runs a command silently; when it fails, shows everything it printed (the
# compiler's error among it).
QUIET := sh -c 'log=$$("$$@" 2>&1) || { printf "%s\n" "$$log" >&2; exit 1; }' quiet

.PHONY: all check setup target host image demo bench clean

all: target host

setup:
	@tools/setup

target: setup
	@$(TARGET_CONFIGURE)
	@cmake --build $(TARGET_DIR) -j $(JOBS)

host: setup target
	@cmake -S . -B $(HOST_DIR) $(CMAKE_GEN) --log-level=WARNING -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DTARGET_DIR=$(CURDIR)/$(TARGET_DIR) 
	@cmake --build $(HOST_DIR) -j $(JOBS)

check: target host
	@cd $(HOST_DIR) && ctest --output-on-failure -j $(JOBS) --timeout 600

image:
	@[ -n "$(KERNEL)" ] || { echo "make image: KERNEL=path/to/Image is required" >&2; exit 1; }
	@[ -f "$(KERNEL)" ] && [ -r "$(KERNEL)" ] || { echo "make image: kernel file '$(KERNEL)' is missing or unreadable" >&2; exit 1; }
	@tools/setup
	@$(QUIET) $(TARGET_CONFIGURE)
	@$(QUIET) cmake --build $(TARGET_DIR) -j $(JOBS)
	@tools/mkimage --lib $(TARGET_DIR)/libimage.a --kernel "$(KERNEL)" \
	    --kernel-bss "$(KERNEL_BSS)" --out $(OUT)/image

bench: target host
	@bench/run

demo: target
	@tools/demo $(TARGET_DIR)

clean:
	rm -rf $(OUT)
