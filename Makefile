# Boot image for 32-bit ARM: build, test and demo. `make help` lists the
# targets.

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

.PHONY: all help check setup target host image demo bench clean

all: target host

help:
	@echo 'make demo          build the image around the demo kernel and boot it under QEMU'
	@echo '                   (by QEMU'"'"'s own loader, then by the UEFI firmware)'
	@echo 'make check         build everything and run every test (unit, system, fuzz)'
	@echo 'make image KERNEL=path/to/Image [KERNEL_BSS=bytes]'
	@echo '                   write out/image.bin around your kernel and print its layout'
	@echo 'make bench         the XZ decoder against liblzma, and the image decoder on A32'
	@echo 'make target        the cross build: image library and test images (out/target)'
	@echo 'make host          target, then the host build: tools, tests, fuzzers (out/host)'
	@echo 'make, make all     target and host'
	@echo 'make setup         install the Debian packages the build needs (tools/setup)'
	@echo 'make clean         remove out/'
	@echo 'make help          this list'
	@echo 'JOBS=n             parallel build jobs (default: the number of processors)'
	@echo 'A subset of the tests, after make all: cd out/host && ctest -L unit (or system, fuzz)'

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
