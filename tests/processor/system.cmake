# Processor probe under QEMU: each board or processor that QEMU offers for a
# row of processor_cache_table runs the probe (built by the cross build into
# TARGET_DIR), which prints the MIDR and the row it matched and checks what
# the cache operations and the hyp monitor stub leave behind. cortex-r5 stands
# for a CPUID-scheme processor without an MMU (protection unit only).
find_program(QEMU_SYSTEM_ARM qemu-system-arm REQUIRED)

#   name                  machine                                  cpu        RAM  RAM base   MIDR     row
set(PROBE_CASES
  "virt-cortex-a15        virt                                     cortex-a15 -    0x40000000 414fc0f0 17"
  "virt-cortex-a7         virt                                     cortex-a7  -    0x40000000 410fc075 17"
  "virt-hyp-cortex-a15    virt,virtualization=on                   cortex-a15 -    0x40000000 414fc0f0 17"
  "virt-hyp-cortex-a7     virt,virtualization=on                   cortex-a7  -    0x40000000 410fc075 17"
  "virt-hyp-gicv3         virt,virtualization=on,gic-version=3     cortex-a15 -    0x40000000 414fc0f0 17"
  "vexpress-a9            vexpress-a9                              -          -    0x60000000 410fc090 17"
  "realview-pb-a8         realview-pb-a8                           -          -    0x00000000 410fc080 17"
  "realview-eb-mpcore     realview-eb-mpcore                       -          -    0x00000000 410fb022 17"
  "realview-eb-arm1176    realview-eb                              arm1176    -    0x00000000 410fb767 17"
  "kzm-arm1136            kzm                                      -          -    0x80000000 4117b363 16"
  "realview-eb-arm1136-r2 realview-eb                              arm1136-r2 -    0x00000000 4107b362 16"
  "versatilepb-arm926     versatilepb                              -          -    0x00000000 41069265 5"
  "integratorcp-arm1026   integratorcp                             arm1026    -    0x00000000 4106a262 15"
  "realview-eb-arm946     realview-eb                              arm946     -    0x00000000 41059461 4"
  "realview-eb-sa1100     realview-eb                              sa1100     -    0x00000000 4401a11b 7"
  "collie-sa1110          collie                                   -          -    0xC0000000 6901b119 8"
  "mainstone-pxa270       mainstone                                -          -    0xA0000000 69054117 14"
  "realview-eb-ti925t     realview-eb                              ti925t     -    0x00000000 54029252 13"
  "none-cortex-r5         none                                     cortex-r5  64M  0x00000000 411fc153 17"
  # RAM up to 4 GiB: the window is cut at the top of the address space and
  # the code runs in the last section, which has no next one.
  "virt-top-of-memory     virt                                     cortex-a15 3G   0xFFE00000 414fc0f0 17")

foreach(case ${PROBE_CASES})
  string(REGEX REPLACE " +" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 machine)
  list(GET fields 2 cpu)
  list(GET fields 3 ram)
  list(GET fields 4 base)
  list(GET fields 5 midr)
  list(GET fields 6 row)
  set(cpu_args)
  if(NOT cpu STREQUAL "-")
    set(cpu_args -cpu ${cpu})
  endif()
  if(NOT ram STREQUAL "-")
    list(APPEND cpu_args -m ${ram})
  endif()
  set(mode 00000013)
  set(tail "")
  if(machine MATCHES "virtualization=on")
    set(mode 0000001a)
    set(tail "entering hyp\nin hyp mode again\n")
  endif()
  if(machine MATCHES "gic-version=3")
    set(mode "0000001a\n.*interrupt controller system registers")
  endif()
  add_test(NAME processor_probe.${name}
    COMMAND ${QEMU_SYSTEM_ARM} -M ${machine} ${cpu_args} -nographic
      -monitor none -serial none -net none
      -semihosting-config enable=on,target=native
      -device loader,file=${TARGET_DIR}/processor_probe_${base}.elf,cpu-num=0)
  set_tests_properties(processor_probe.${name} PROPERTIES
    LABELS system
    TIMEOUT 60
    ENVIRONMENT QEMU_AUDIO_DRV=none
    PASS_REGULAR_EXPRESSION "probe: midr ${midr} row ${row} mode ${mode}\n.*${tail}probe: 0 failures\n"
    FAIL_REGULAR_EXPRESSION "FAIL")
endforeach()
