// Hyp-mode monitor stub: keeps hyp mode reachable after the start-up code
// has dropped to supervisor mode.
//
// Hypervisor-call interface (HVC #0 from supervisor mode while
// hyp_monitor_vector_table is the hyp vector base): r0 = call number,
// r1 = argument, answer in r0; no other general register changes.
//   HYP_CALL_SET_VECTOR_BASE  HVBAR = r1, answer 0
//   HYP_CALL_CONTINUE_AT      continue at r1 in hyp mode (bx), no return
//   any other number          answer HYP_MONITOR_BAD_CALL

        .syntax unified
        .arm
        .arch_extension virt

        .equ    HYP_CALL_SET_VECTOR_BASE, 0
        .equ    HYP_CALL_CONTINUE_AT,     1
        .equ    HYP_MONITOR_BAD_CALL,     0x0BADCA11

        .equ    MODE_MASK,      0x1F
        .equ    MODE_HYP,       0x1A
        .equ    ICC_SRE_ENABLE, 0x9             // SRE and Enable
        .equ    NOP_WORD,       0xE1A00000      // mov r0, r0

        .section .text.hyp_monitor, "ax", %progbits
        .p2align 5

// hyp_monitor_install
//   in:  lr = return; any mode (ARMv4 up: outside hyp mode only the mode
//        test runs)
//   out: in hyp mode: HVBAR = hyp_monitor_vector_table, HCR, HCPTR, HSTR,
//        HSCTLR = 0, HDCR trap bits cleared, SCTLR CP15BEN set and ITD, SED,
//        WXN, UWXN cleared, VPIDR/VMPIDR = MIDR/MPIDR, interrupt controller
//        system registers enabled for hyp where present
//   uses r4, r7 and the flags only
        .global hyp_monitor_install
        .type   hyp_monitor_install, %function
hyp_monitor_install:
        mrs     r4, cpsr
        and     r4, r4, #MODE_MASK
        teq     r4, #MODE_HYP
        movne   pc, lr
        adr     r4, hyp_monitor_vector_table
        mcr     p15, 4, r4, c12, c0, 0          // HVBAR
        mov     r4, #0
        mcr     p15, 4, r4, c1, c1, 0           // HCR
        mcr     p15, 4, r4, c1, c1, 2           // HCPTR
        mcr     p15, 4, r4, c1, c1, 3           // HSTR
        mcr     p15, 4, r4, c1, c0, 0           // HSCTLR
        mrc     p15, 4, r4, c1, c1, 1           // HDCR: keep HPMN only
        and     r4, r4, #0x1F
        mcr     p15, 4, r4, c1, c1, 1
        mrc     p15, 0, r4, c1, c0, 0           // SCTLR
        orr     r4, r4, #1 << 5                 // CP15BEN
        bic     r4, r4, #(1 << 7) | (1 << 8)    // ITD, SED
        bic     r4, r4, #(1 << 19) | (1 << 20)  // WXN, UWXN
        mcr     p15, 0, r4, c1, c0, 0
        mrc     p15, 0, r4, c0, c0, 0           // MIDR
        mcr     p15, 4, r4, c0, c0, 0           // VPIDR
        mrc     p15, 0, r4, c0, c0, 5           // MPIDR
        mcr     p15, 4, r4, c0, c0, 5           // VMPIDR
        mrc     p15, 0, r4, c0, c1, 1           // ID_PFR1
        tst     r4, #0xF0000000                 // interrupt controller
        beq     1f                              //   system registers?
        mrc     p15, 4, r4, c12, c9, 5          // ICC_HSRE
        orr     r4, r4, #ICC_SRE_ENABLE
        mcr     p15, 4, r4, c12, c9, 5
        isb
        mrc     p15, 4, r4, c12, c9, 5
        tst     r4, #1                          // SRE stuck at 1?
        movne   r4, #0
        mcrne   p15, 4, r4, c12, c11, 0         // ICH_HCR
1:      mov     pc, lr
        .size   hyp_monitor_install, . - hyp_monitor_install

// hyp_monitor_trap_handler (hyp mode, from offset 0x14 of the table)
//   in:  r0 = call number, r1 = argument
//   out: r0 = answer; other registers unchanged
        .global hyp_monitor_trap_handler
        .type   hyp_monitor_trap_handler, %function
hyp_monitor_trap_handler:
        teq     r0, #HYP_CALL_SET_VECTOR_BASE
        bne     1f
        mcr     p15, 4, r1, c12, c0, 0          // HVBAR
        mov     r0, #0
        eret
1:      teq     r0, #HYP_CALL_CONTINUE_AT
        bxeq    r1
        movw    r0, #HYP_MONITOR_BAD_CALL & 0xFFFF
        movt    r0, #HYP_MONITOR_BAD_CALL >> 16
        eret
        .size   hyp_monitor_trap_handler, . - hyp_monitor_trap_handler

// hyp_monitor_vector_table: every exception but the hyp trap from
// supervisor mode stops in a branch to itself.
        .balignl 32, NOP_WORD
        .global hyp_monitor_vector_table
        .type   hyp_monitor_vector_table, %object
hyp_monitor_vector_table:
        b       .                               // 0x00 not used
        b       .                               // 0x04 undefined instruction
        b       .                               // 0x08 hypervisor call in hyp
        b       .                               // 0x0C prefetch abort
        b       .                               // 0x10 data abort
        b       hyp_monitor_trap_handler        // 0x14 hyp trap
        b       .                               // 0x18 IRQ
        b       .                               // 0x1C FIQ
        .size   hyp_monitor_vector_table, . - hyp_monitor_vector_table

// hyp_monitor_set_vector_base (supervisor mode)
//   in:  r0 = new hyp vector base, lr = return
//   out: r0 = answer (0); r1 changed
        .global hyp_monitor_set_vector_base
        .type   hyp_monitor_set_vector_base, %function
hyp_monitor_set_vector_base:
        mov     r1, r0
        mov     r0, #HYP_CALL_SET_VECTOR_BASE
        hvc     #0
        mov     pc, lr
        .size   hyp_monitor_set_vector_base, . - hyp_monitor_set_vector_base

// hyp_monitor_enter_at (supervisor mode)
//   in:  r0 = address to continue at in hyp mode (bit 0: Thumb state)
//   out: does not return
        .global hyp_monitor_enter_at
        .type   hyp_monitor_enter_at, %function
hyp_monitor_enter_at:
        mov     r1, r0
        mov     r0, #HYP_CALL_CONTINUE_AT
        hvc     #0
        b       .
        .size   hyp_monitor_enter_at, . - hyp_monitor_enter_at
