// Cache clean and flush routines behind clean_and_flush_caches, one per
// processor kind of processor_cache_table. Reached through the table's
// clean/flush slot with:
//   r0 = range start, r11 = range end (exclusive), r9 = MIDR,
//   r4 = Kernel destination; bit 0 set = caches not on yet, so no data-cache
//        work is done
//   lr = return to the caller of clean_and_flush_caches
// Each may change r0-r3, r9-r12 and the flags and keeps r4-r8 and sp. Only
// mmu_cpuid_flush works on the range; the others work on the whole cache.
// Code reached on ARMv4 processors uses ARMv4 instructions only.

        .syntax unified
        .arm

#include "cp15_barriers.h"

        .equ    CACHES_DEFERRED, 1
        .equ    CR_CP15BEN,     1 << 5

        .section .text.mmuoff.1b, "ax", %progbits

// mmu_classic_flush (rows 7, 8, 9, 13, 14)
//   Evicts the data cache by reading twice its size of the image from this
//   routine's 64-byte aligned address on, then invalidates I and D and
//   drains the write buffer. Uses r2, r3, r10, r12.
        .global mmu_classic_flush
        .type   mmu_classic_flush, %function
mmu_classic_flush:
        tst     r4, #CACHES_DEFERRED
        movne   pc, lr
        mov     r2, #0x10000                    // size without a type register
        mov     r3, #0x20                       // line
        mrc     p15, 0, r12, c0, c0, 1          // cache type (MIDR when absent)
        teq     r12, r9
        beq     1f
        mov     r10, r12, lsr #18
        and     r10, r10, #7
        mov     r2, #0x400
        mov     r2, r2, lsl r10                 // 1 KiB << size field
        tst     r12, #1 << 14
        addne   r2, r2, r2, lsr #1              // M bit: one and a half
        mov     r10, r12, lsr #12
        and     r10, r10, #3
        mov     r3, #8
        mov     r3, r3, lsl r10                 // 8 << line-length field
1:      adr     r10, mmu_classic_flush
        bic     r10, r10, #0x3F
        add     r2, r10, r2                     // end of the area read
2:      ldr     r12, [r10], r3
        teq     r10, r2
        bne     2b
        mov     r2, #0
        mcr     p15, 0, r2, c7, c5, 0           // invalidate I
        mcr     p15, 0, r2, c7, c6, 0           // invalidate D
        mcr     p15, 0, r2, c7, c10, 4          // drain the write buffer
        mov     pc, lr
        .size   mmu_classic_flush, . - mmu_classic_flush

// test_clean_flush (rows 5, 10, 11, 15)
//   Test, clean and invalidate until the data cache reports clean, then
//   invalidates I and drains the write buffer. Uses r2.
        .global test_clean_flush
        .type   test_clean_flush, %function
test_clean_flush:
        tst     r4, #CACHES_DEFERRED
        movne   pc, lr
1:      mrc     p15, 0, APSR_nzcv, c7, c14, 3   // Z set once all clean
        bne     1b
        mov     r2, #0
        mcr     p15, 0, r2, c7, c5, 0           // invalidate I
        mcr     p15, 0, r2, c7, c10, 4          // drain the write buffer
        mov     pc, lr
        .size   test_clean_flush, . - test_clean_flush

// mmu_armv6_flush (row 16)
//   Clean and invalidate D and the unified cache (not while deferred),
//   invalidate I, drain the write buffer. Uses r2.
        .global mmu_armv6_flush
        .type   mmu_armv6_flush, %function
mmu_armv6_flush:
        mov     r2, #0
        tst     r4, #CACHES_DEFERRED
        mcreq   p15, 0, r2, c7, c14, 0          // clean and invalidate D
        mcr     p15, 0, r2, c7, c5, 0           // invalidate I
        mcreq   p15, 0, r2, c7, c15, 0          // clean and invalidate unified
        mcr     p15, 0, r2, c7, c10, 4          // drain the write buffer
        mov     pc, lr
        .size   mmu_armv6_flush, . - mmu_armv6_flush

// mmu_cpuid_flush (row 17)
//   Enables CP15 barriers if needed (a new CP15BEN is synchronised by
//   an ISB). Unless deferred: cleans and invalidates
//   the whole data cache where whole-cache operations exist (ID_MMFR1 L1
//   Harvard field non-zero), else each line of [r0, r11) by address to the
//   point of coherency. Then DSB, invalidate I, DSB, ISB. Uses r0-r3.
        .global mmu_cpuid_flush
        .type   mmu_cpuid_flush, %function
mmu_cpuid_flush:
        enable_cp15_barriers r2
        tst     r4, #CACHES_DEFERRED
        bne     3f
        mrc     p15, 0, r2, c0, c1, 5           // ID_MMFR1
        tst     r2, #0xF << 16
        movne   r2, #0
        mcrne   p15, 0, r2, c7, c14, 0          // clean and invalidate all D
        bne     3f
        mrc     p15, 0, r3, c0, c0, 1           // CTR
        mov     r3, r3, lsr #16
        and     r3, r3, #0xF
        mov     r2, #4
        mov     r3, r2, lsl r3                  // L = 4 << DminLine
        cmp     r11, r0
        bls     3f                              // empty range
        sub     r2, r3, #1
        bic     r0, r0, r2                      // first line
        sub     r1, r11, #1
        bic     r1, r1, r2                      // last line
2:      mcr     p15, 0, r0, c7, c14, 1          // DCCIMVAC
        teq     r0, r1
        add     r0, r0, r3
        bne     2b
3:      mov     r2, #0
        mcr     p15, 0, r2, c7, c10, 4          // DSB
        mcr     p15, 0, r2, c7, c5, 0           // ICIALLU
        mcr     p15, 0, r2, c7, c10, 4          // DSB
        mcr     p15, 0, r2, c7, c5, 4           // ISB
        mov     pc, lr
        .size   mmu_cpuid_flush, . - mmu_cpuid_flush

// implementer66_flush (row 12)
//   Clean and invalidate D, invalidate I, drain the write buffer. Uses r2.
        .global implementer66_flush
        .type   implementer66_flush, %function
implementer66_flush:
        tst     r4, #CACHES_DEFERRED
        movne   pc, lr
        mov     r2, #0
        mcr     p15, 0, r2, c7, c14, 0          // clean and invalidate D
        mcr     p15, 0, r2, c7, c5, 0           // invalidate I
        mcr     p15, 0, r2, c7, c10, 4          // drain the write buffer
        mov     pc, lr
        .size   implementer66_flush, . - implementer66_flush

// mpu_split_flush (row 4)
//   Clean and invalidate each data-cache entry by index, segments 7..0 and
//   indices 63..0, then invalidate I and drain the write buffer.
//   Uses r2, r3, r12.
        .global mpu_split_flush
        .type   mpu_split_flush, %function
mpu_split_flush:
        tst     r4, #CACHES_DEFERRED
        movne   pc, lr
        mov     r2, #7 << 5                     // segment
1:      mov     r3, #63 << 26                   // index
2:      orr     r12, r3, r2
        mcr     p15, 0, r12, c7, c14, 2         // clean and invalidate entry
        subs    r3, r3, #1 << 26
        bcs     2b
        subs    r2, r2, #1 << 5
        bcs     1b
        mov     r2, #0
        mcr     p15, 0, r2, c7, c5, 0           // invalidate I
        mcr     p15, 0, r2, c7, c10, 4          // drain the write buffer
        mov     pc, lr
        .size   mpu_split_flush, . - mpu_split_flush

// mpu_unified_flush (row 3)
//   Invalidates the unified cache; nothing is written back. Uses r2.
        .global mpu_unified_flush
        .type   mpu_unified_flush, %function
mpu_unified_flush:
        tst     r4, #CACHES_DEFERRED
        movne   pc, lr
        mov     r2, #0
        mcr     p15, 0, r2, c7, c0, 0           // invalidate the cache
        mov     pc, lr
        .size   mpu_unified_flush, . - mpu_unified_flush
