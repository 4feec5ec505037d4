// Processor cache and MMU control: the three cache operations, their dispatch
// by main ID register, processor_cache_table, the flat translation table and
// the per-processor on and off routines.
//
// Shared register interface of switch_caches_on, switch_caches_off and
// clean_and_flush_caches (no stack, no memory but the translation table):
//   r4      Kernel destination, bit 0 = caches-deferred flag     kept
//   r0, r1  clean_and_flush_caches: range [r0, r1)               changed
//   r5, r7, r8, sp                                               kept
//   r6      kept by switch_caches_off and clean_and_flush_caches; changed by
//           switch_caches_on
//   r2, r3, r9-r12, lr, flags                                    changed
// Each operation returns to the lr it was entered with. Code reached on
// ARMv4 processors uses ARMv4 instructions only (returns are mov pc, lr).

        .syntax unified
        .arm

#include "cp15_barriers.h"

// Slot offsets inside a processor_cache_table row.
        .equ    SLOT_ON,        8
        .equ    SLOT_OFF,       12
        .equ    SLOT_CLEAN,     16
        .equ    ROW_BYTES,      20

// Control register bits.
        .equ    CR_M,           1 << 0          // MMU or protection unit
        .equ    CR_A,           1 << 1          // alignment fault checking
        .equ    CR_C,           1 << 2          // data (or unified) cache
        .equ    CR_W,           1 << 3          // write buffer
        .equ    CR_CP15BEN,     1 << 5          // CP15 barrier operations
        .equ    CR_I,           1 << 12         // instruction cache
        .equ    CR_RR,          1 << 14         // round-robin replacement
        .equ    CR_U,           1 << 22         // unaligned access
        .equ    CR_TRE,         1 << 28         // TEX remap

// Translation table.
        .equ    TABLE_BYTES,    0x4000          // 4096 section descriptors
        .equ    WINDOW_BYTES,   0x10000000      // cacheable window, 256 MiB
        .equ    SECTION_BYTES,  0x100000
        .equ    SECTION_BASE,   0xC12           // AP 0b11, bit 4, section
        .equ    SECTION_CB_XN,  0x1C            // bits replaced per entry
        .equ    SECTION_XN,     0x10
        .equ    WINDOW_FLAGS,   0x1E            // B, C, bit 4
        .equ    WINDOW_FLAGS_X, 0x0E            // B, C, bit 4 clear: executable

        .equ    NOP_WORD,       0xE1A00000      // mov r0, r0

// ---------------------------------------------------------------------------
// Caches on: before the MMU-off code range.
// ---------------------------------------------------------------------------
        .section .text.cache_on, "ax", %progbits

// switch_caches_on
//   in:  r4 = Kernel destination (flag clear), lr = return
//   out: caches (and MMU or protection unit) on as the row's on slot does
//   uses r0-r3, r6, r9-r12, flags
        .global switch_caches_on
        .type   switch_caches_on, %function
switch_caches_on:
        mov     r3, #SLOT_ON
        b       dispatch_cache_routine
        .size   switch_caches_on, . - switch_caches_on

// build_flat_section_map
//   in:  r4 = Kernel destination, r6 = window flags F (0x1E or 0x0E),
//        lr = return
//   out: r3 = table address T; 4096 flat section descriptors at T
//   uses r0-r2, r10, flags; keeps r4-r9, r11, r12
        .global build_flat_section_map
        .type   build_flat_section_map, %function
build_flat_section_map:
        sub     r3, r4, #TABLE_BYTES
        mov     r3, r3, lsr #14
        mov     r3, r3, lsl #14                 // T: 16 KiB aligned
        mov     r0, r3, lsr #18
        mov     r0, r0, lsl #18                 // W: 256 KiB aligned
        adds    r2, r0, #WINDOW_BYTES           // E
        mvncs   r2, #0                          // window clamped at 4 GiB
        mov     r1, #SECTION_BASE & 0xFF
        orr     r1, r1, #SECTION_BASE & 0xF00   // D
        mov     r10, r3
1:      cmp     r1, r0                          // W <= D
        cmphs   r2, r1                          //   and D <= E: in the window
        bic     r1, r1, #SECTION_CB_XN
        orrhs   r1, r1, r6
        orrlo   r1, r1, #SECTION_XN
        str     r1, [r10], #4
        add     r1, r1, #SECTION_BYTES
        cmp     r1, #SECTION_BYTES              // section bits back to 0:
        bhs     1b                              //   all 4096 entries written
        // The running code's section and the next one are always cacheable.
        mov     r0, pc, lsr #20
        mov     r0, r0, lsl #20
        orr     r0, r0, r6
        orr     r0, r0, #0x4
        orr     r0, r0, #0xC00
        str     r0, [r3, r0, lsr #18]
        adds    r0, r0, #SECTION_BYTES          // no next section past 4 GiB
        strcc   r0, [r3, r0, lsr #18]
        mov     pc, lr
        .size   build_flat_section_map, . - build_flat_section_map

// mmu_enable_tail
//   in:  r0 = control register value being built, r3 = table address T,
//        lr = return to the on routine
//   out: TTBR0 = T, DACR = all managers, control register = r0 | M | C | W
//   uses r0, r2
        .global mmu_enable_tail
        .type   mmu_enable_tail, %function
mmu_enable_tail:
        orr     r0, r0, #CR_M | CR_C | CR_W
        mcr     p15, 0, r3, c2, c0, 0           // TTBR0, no walk attributes
        mvn     r2, #0
        mcr     p15, 0, r2, c3, c0, 0           // DACR: 16 managers
        b       mmu_enable_tail_switch
        .balignl 32, NOP_WORD
        // One cache line: the switch, its read-back and the return, which
        // waits for the read-back (lr - (r0 >> 32) is lr).
mmu_enable_tail_switch:
        mcr     p15, 0, r0, c1, c0, 0
        mrc     p15, 0, r0, c1, c0, 0
        sub     pc, lr, r0, lsr #32
        .size   mmu_enable_tail, . - mmu_enable_tail

// mmu_classic_caches_on (rows 2, 5, 7-11, 13-15; tail of row 16)
//   in:  r4 = Kernel destination, lr = return to the operation's caller
//   out: flat table built; MMU, I, D caches and write buffer on
//   uses r0-r3, r6, r10, r12
        .global mmu_classic_caches_on
        .type   mmu_classic_caches_on, %function
mmu_classic_caches_on:
        mov     r12, lr
        mov     r6, #WINDOW_FLAGS
        bl      build_flat_section_map
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          // drain the write buffer
        mcr     p15, 0, r0, c8, c7, 0           // invalidate the TLB
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_I | CR_RR
        orr     r0, r0, #0x30                   // ARMv4 P and D bits
        bl      mmu_enable_tail
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           // invalidate the TLB
        mov     pc, r12
        .size   mmu_classic_caches_on, . - mmu_classic_caches_on

// mmu_armv6_caches_on (row 16)
//   in/out: as mmu_classic_caches_on; also clears A and sets U first
        .global mmu_armv6_caches_on
        .type   mmu_armv6_caches_on, %function
mmu_armv6_caches_on:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_A
        orr     r0, r0, #CR_U
        mcr     p15, 0, r0, c1, c0, 0
        b       mmu_classic_caches_on
        .size   mmu_armv6_caches_on, . - mmu_armv6_caches_on

// implementer66_caches_on (row 12)
//   in/out: as mmu_classic_caches_on; invalidates both caches first and
//   sets only I besides M, C, W
        .global implementer66_caches_on
        .type   implementer66_caches_on, %function
implementer66_caches_on:
        mov     r12, lr
        mov     r6, #WINDOW_FLAGS
        bl      build_flat_section_map
        mov     r0, #0
        mcr     p15, 0, r0, c7, c7, 0           // invalidate I and D
        mcr     p15, 0, r0, c7, c10, 4          // drain the write buffer
        mcr     p15, 0, r0, c8, c7, 0           // invalidate the TLB
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_I
        bl      mmu_enable_tail
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           // invalidate the TLB
        mov     pc, r12
        .size   implementer66_caches_on, . - implementer66_caches_on

// mmu_cpuid_caches_on (row 17, CPUID scheme: ARMv6 with CPUID, ARMv7)
//   in:  r4 = Kernel destination, lr = return to the operation's caller
//   out: I and D caches on; with a VMSA also the flat table (window flags
//        0x0E, execute-never outside), short descriptors through TTBR0,
//        domain 0 client and the MMU on
//   uses r0-r3, r6, r10-r12
        .global mmu_cpuid_caches_on
        .type   mmu_cpuid_caches_on, %function
mmu_cpuid_caches_on:
        enable_cp15_barriers r0
        mov     r12, lr
        mrc     p15, 0, r11, c0, c1, 4          // ID_MMFR0
        ands    r11, r11, #0xF                  // VMSA support
        movne   r6, #WINDOW_FLAGS_X
        blne    build_flat_section_map
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          // DSB
        cmp     r11, #0                         // NE from here on: VMSA
        mcrne   p15, 0, r0, c8, c7, 0           // TLBIALL
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_TRE
        orr     r0, r0, #CR_I | CR_RR
        orr     r0, r0, #0x3C                   // C, bits 3 and 4, CP15BEN
        bic     r0, r0, #CR_A
        orr     r0, r0, #CR_U
        orrne   r0, r0, #CR_M
        mrcne   p15, 0, r1, c2, c0, 2           // TTBCR
        bicne   r1, r1, #0x80000000             // EAE: short descriptors
        bicne   r1, r1, #0x17                   // PD0, N: TTBR0 for all
        mcrne   p15, 0, r3, c2, c0, 0           // TTBR0 = T
        mvnne   r2, #2
        mcrne   p15, 0, r2, c3, c0, 0           // DACR: domain 0 client
        mcrne   p15, 0, r1, c2, c0, 2           // TTBCR
        mov     r1, #0
        mcr     p15, 0, r1, c7, c5, 4           // ISB
        mcr     p15, 0, r0, c1, c0, 0
        mrc     p15, 0, r0, c1, c0, 0
        mcr     p15, 0, r1, c7, c5, 4           // ISB
        mov     pc, r12
        .size   mmu_cpuid_caches_on, . - mmu_cpuid_caches_on

// mpu_split_caches_on (row 4: protection unit, separate I and D caches)
//   in:  lr = return to the operation's caller
//   out: region 7 = 4 GiB, cacheable, bufferable, full access; protection
//        unit, D cache, write buffer and I cache on
//   uses r0
        .global mpu_split_caches_on
        .type   mpu_split_caches_on, %function
mpu_split_caches_on:
        mov     r0, #0x3F                       // base 0, 4 GiB, enabled
        mcr     p15, 0, r0, c6, c7, 0           // region 7, data
        mcr     p15, 0, r0, c6, c7, 1           // region 7, instruction
        mov     r0, #0x80                       // region 7
        mcr     p15, 0, r0, c2, c0, 0           // data cacheable
        mcr     p15, 0, r0, c2, c0, 1           // instruction cacheable
        mcr     p15, 0, r0, c3, c0, 0           // bufferable
        mov     r0, #0xC000                     // region 7 full access
        mcr     p15, 0, r0, c5, c0, 1           // instruction permissions
        mcr     p15, 0, r0, c5, c0, 0           // data permissions
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          // drain the write buffer
        mcr     p15, 0, r0, c7, c5, 0           // invalidate I
        mcr     p15, 0, r0, c7, c6, 0           // invalidate D
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_M | CR_C | CR_W
        orr     r0, r0, #0x20
        orr     r0, r0, #CR_I
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c5, 0           // invalidate I
        mcr     p15, 0, r0, c7, c6, 0           // invalidate D
        mov     pc, lr
        .size   mpu_split_caches_on, . - mpu_split_caches_on

// mpu_unified_caches_on (row 3: protection unit, one unified cache)
//   in:  lr = return to the operation's caller
//   out: region 7 = 4 GiB, cacheable, bufferable, full access; protection
//        unit, cache and write buffer on
//   uses r0
        .global mpu_unified_caches_on
        .type   mpu_unified_caches_on, %function
mpu_unified_caches_on:
        mov     r0, #0x3F
        mcr     p15, 0, r0, c6, c7, 0           // region 7
        mov     r0, #0x80
        mcr     p15, 0, r0, c2, c0, 0           // cacheable
        mcr     p15, 0, r0, c3, c0, 0           // bufferable
        mov     r0, #0xC000
        mcr     p15, 0, r0, c5, c0, 0           // access permissions
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           // invalidate the cache
        mrc     p15, 0, r0, c1, c0, 0
        orr     r0, r0, #CR_M | CR_C | CR_W
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           // invalidate the cache
        mov     pc, lr
        .size   mpu_unified_caches_on, . - mpu_unified_caches_on

// ---------------------------------------------------------------------------
// Start of the MMU-off code range: dispatch, table, off and clean entries.
// The clean routines follow in .text.mmuoff.1b.
// ---------------------------------------------------------------------------
        .section .text.mmuoff.1, "ax", %progbits

// dispatch_cache_routine
//   in:  r3 = slot offset (8 on, 12 off, 16 clean/flush),
//        lr = return address of the operation's caller
//   out: jumps into the slot of the first row whose (MIDR ^ ID) & mask is
//        0, with r9 = MIDR and lr unchanged
//   uses r1, r2, r12, flags; keeps r0, r3-r8, r10, r11
        .global dispatch_cache_routine
        .type   dispatch_cache_routine, %function
        .global mmu_off_range_start
dispatch_cache_routine:
mmu_off_range_start:
        mrc     p15, 0, r9, c0, c0, 0           // MIDR
        adr     r12, processor_cache_table
1:      ldmia   r12, {r1, r2}                   // ID value, mask
        eor     r1, r1, r9
        tst     r1, r2
        addeq   pc, r12, r3
        add     r12, r12, #ROW_BYTES
        b       1b
        .size   dispatch_cache_routine, . - dispatch_cache_routine

// processor_cache_table: rows of ID value, mask, and one instruction each
// for the on, off and clean/flush operations. Searched in order; the last
// row matches every processor.
        .macro  row id, mask, on, off, clean
        .word   \id, \mask
        \on
        \off
        \clean
        .endm
        .macro  ret_
        mov     pc, lr
        .endm

        .global processor_cache_table
        .type   processor_cache_table, %object
processor_cache_table:
        //   ID value     mask        on slot / off slot / clean slot
        row  0x41000000, 0xFF00F000, ret_, ret_, ret_
        row  0x41007000, 0xFFF8FE00, ret_, ret_, ret_
        row  0x41807200, 0xFFFFFF00, "b mmu_classic_caches_on", "b mmu_classic_caches_off", ret_
        row  0x41007400, 0xFF00FF00, "b mpu_unified_caches_on", "b mpu_unified_caches_off", "b mpu_unified_flush"
        row  0x41009400, 0xFF00FF00, "b mpu_split_caches_on", "b mpu_split_caches_off", "b mpu_split_flush"
        row  0x41069260, 0xFF0FFFF0, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b test_clean_flush"
        row  0x00007000, 0x0000F000, ret_, ret_, ret_
        row  0x4401A100, 0xFFFFFFE0, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b mmu_classic_flush"
        row  0x6901B110, 0xFFFFFFF0, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b mmu_classic_flush"
        row  0x56056900, 0xFFFFFF00, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b mmu_classic_flush"
        row  0x56158000, 0xFFFFF000, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b test_clean_flush"
        row  0x56050000, 0xFF0F0000, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b test_clean_flush"
        row  0x66015261, 0xFF01FFF1, "b implementer66_caches_on", "b mmu_classic_caches_off", "b implementer66_flush"
        row  0x00020000, 0x000F0000, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b mmu_classic_flush"
        row  0x00050000, 0x000F0000, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b mmu_classic_flush"
        row  0x00060000, 0x000F0000, "b mmu_classic_caches_on", "b mmu_classic_caches_off", "b test_clean_flush"
        row  0x0007B000, 0x000FF000, "b mmu_armv6_caches_on", "b mmu_classic_caches_off", "b mmu_armv6_flush"
        row  0x000F0000, 0x000F0000, "b mmu_cpuid_caches_on", "b mmu_cpuid_caches_off", "b mmu_cpuid_flush"
        row  0x00000000, 0x00000000, ret_, ret_, ret_
        .size   processor_cache_table, . - processor_cache_table

// switch_caches_off
//   in:  lr = return (r4 ignored)
//   out: MMU or protection unit and data cache off; instruction cache left
//        enabled; no dirty data written back
//   uses r0-r3, r9, r12, flags; keeps r4-r8, r10, r11
        .global switch_caches_off
        .type   switch_caches_off, %function
switch_caches_off:
        mov     r3, #SLOT_OFF
        b       dispatch_cache_routine
        .size   switch_caches_off, . - switch_caches_off

// mmu_classic_caches_off (rows 2, 5, 7-16)
//   in: lr = return; uses r0
        .global mmu_classic_caches_off
        .type   mmu_classic_caches_off, %function
mmu_classic_caches_off:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_M | CR_C | CR_W
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c7, 0           // invalidate I and D
        mcr     p15, 0, r0, c8, c7, 0           // invalidate the TLB
        mov     pc, lr
        .size   mmu_classic_caches_off, . - mmu_classic_caches_off

// mmu_cpuid_caches_off (row 17)
//   in: lr = return; uses r0
        .global mmu_cpuid_caches_off
        .type   mmu_cpuid_caches_off, %function
mmu_cpuid_caches_off:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_M | CR_C
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c8, c7, 0           // TLBIALL
        mcr     p15, 0, r0, c7, c5, 6           // BPIALL
        mcr     p15, 0, r0, c7, c10, 4          // DSB
        mcr     p15, 0, r0, c7, c5, 4           // ISB
        mov     pc, lr
        .size   mmu_cpuid_caches_off, . - mmu_cpuid_caches_off

// mpu_split_caches_off (row 4)
//   in: lr = return; uses r0
        .global mpu_split_caches_off
        .type   mpu_split_caches_off, %function
mpu_split_caches_off:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_M | CR_C | CR_W
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c10, 4          // drain the write buffer
        mcr     p15, 0, r0, c7, c6, 0           // invalidate D
        mcr     p15, 0, r0, c7, c5, 0           // invalidate I
        mov     pc, lr
        .size   mpu_split_caches_off, . - mpu_split_caches_off

// mpu_unified_caches_off (row 3)
//   in: lr = return; uses r0
        .global mpu_unified_caches_off
        .type   mpu_unified_caches_off, %function
mpu_unified_caches_off:
        mrc     p15, 0, r0, c1, c0, 0
        bic     r0, r0, #CR_M | CR_C | CR_W
        mcr     p15, 0, r0, c1, c0, 0
        mov     r0, #0
        mcr     p15, 0, r0, c7, c0, 0           // invalidate the cache
        mov     pc, lr
        .size   mpu_unified_caches_off, . - mpu_unified_caches_off

// clean_and_flush_caches
//   in:  r0 = range start, r1 = range end (exclusive), r4 = Kernel
//        destination with the caches-deferred flag, lr = return
//   out: data cache cleaned and invalidated, instruction cache invalidated
//        and write buffer drained, as the row's clean routine does
//   uses r0-r3, r9-r12, flags; keeps r4-r8
        .global clean_and_flush_caches
        .type   clean_and_flush_caches, %function
clean_and_flush_caches:
        mov     r11, r1                         // end, kept by the dispatch
        mov     r3, #SLOT_CLEAN
        b       dispatch_cache_routine
        .size   clean_and_flush_caches, . - clean_and_flush_caches
