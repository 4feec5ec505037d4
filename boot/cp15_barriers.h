// Assembly macro shared by the CPUID-scheme cache routines (boot/cache.S,
// boot/cache_clean.S).
//
// enable_cp15_barriers rt: sets SCTLR.CP15BEN when it is clear and
// synchronises the change with an ISB: the instruction where the processor
// has it (ID_ISAR4 barrier field), else the CP15 form, since ARMv6 has no
// barrier instructions. Clobbers \rt and the flags.
        .macro  enable_cp15_barriers rt
        mrc     p15, 0, \rt, c1, c0, 0
        tst     \rt, #1 << 5                    // CP15BEN
        bne     .Lcp15ben_done\@
        orr     \rt, \rt, #1 << 5
        mcr     p15, 0, \rt, c1, c0, 0
        mrc     p15, 0, \rt, c0, c2, 4          // ID_ISAR4
        tst     \rt, #0xF << 16
        mov     \rt, #0
        mcreq   p15, 0, \rt, c7, c5, 4          // ISB (CP15)
        beq     .Lcp15ben_done\@
        isb
.Lcp15ben_done\@:
        .endm
