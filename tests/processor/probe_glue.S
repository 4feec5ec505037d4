// Probe glue: entry, calls into the cache and monitor routines with every
// general register set to a known value and recorded afterwards, system
// register reads, hyp mode exit and semihosting.

        .syntax unified
        .arm
        .arch_extension virt

        .section .text.probe_entry, "ax", %progbits
        .global _start
_start:
        ldr     sp, =probe_stack_top
        bl      probe_main
        b       .

// probe_call(routine, r0 value, r1 value, r4 value): runs the routine with
// r2 = 0x22222222, r3 = 0x33333333, r5-r11 likewise, and stores r0-r11
// after it in probe_after[0..11] and in probe_after[12] sp XOR its value
// before the call.
        .text
        .global probe_call
probe_call:
        push    {r4-r11, lr}
        ldr     r12, =probe_frame
        str     sp, [r12]
        str     r0, [r12, #4]
        mov     r4, r3
        mov     r0, r1
        mov     r1, r2
        ldr     r2, =0x22222222
        ldr     r3, =0x33333333
        ldr     r5, =0x55555555
        ldr     r6, =0x66666666
        ldr     r7, =0x77777777
        ldr     r8, =0x88888888
        ldr     r9, =0x99999999
        ldr     r10, =0xAAAAAAAA
        ldr     r11, =0xBBBBBBBB
        ldr     r12, [r12, #4]
        mov     lr, pc
        mov     pc, r12
        ldr     r12, =probe_after
        stmia   r12, {r0-r11}
        ldr     r0, =probe_frame
        ldr     r1, [r0]
        eor     r1, r1, sp                      // 0 when sp was kept
        str     r1, [r12, #48]
        mov     sp, r0
        ldr     sp, [sp]
        pop     {r4-r11, pc}

// probe_raw_hvc: HVC #0 with the registers as they are.
        .global probe_raw_hvc
probe_raw_hvc:
        hvc     #0
        mov     pc, lr

// probe_leave_hyp: from hyp mode to supervisor mode, IRQ/FIQ/A masked,
// keeping sp and the return address.
        .global probe_leave_hyp
probe_leave_hyp:
        mov     r2, lr
        mov     r3, sp
        mrs     r0, cpsr
        bic     r0, r0, #0x1F
        orr     r0, r0, #0xD3
        orr     r0, r0, #0x100
        msr     spsr_cxsf, r0                   // SPSR_hyp (banked form undefined in hyp)
        adr     r1, 1f
        msr     elr_hyp, r1
        eret
1:      mov     sp, r3
        mov     pc, r2

// probe_hyp_landing: reached in hyp mode through hyp_monitor_enter_at.
        .global probe_hyp_landing
probe_hyp_landing:
        ldr     sp, =probe_stack_top
        bl      probe_finish_in_hyp
        b       .

        .macro  reader name, insn:vararg
        .global \name
\name:
        \insn
        mov     pc, lr
        .endm
        reader  probe_cpsr,   mrs r0, cpsr
        reader  probe_midr,   mrc p15, 0, r0, c0, c0, 0
        reader  probe_sctlr,  mrc p15, 0, r0, c1, c0, 0
        reader  probe_mmfr0,  mrc p15, 0, r0, c0, c1, 4
        reader  probe_ttbr0,  mrc p15, 0, r0, c2, c0, 0
        reader  probe_ttbcr,  mrc p15, 0, r0, c2, c0, 2
        reader  probe_dacr,   mrc p15, 0, r0, c3, c0, 0
        reader  probe_hsctlr, mrc p15, 4, r0, c1, c0, 0
        reader  probe_hcr,    mrc p15, 4, r0, c1, c1, 0
        reader  probe_hvbar,  mrc p15, 4, r0, c12, c0, 0
        reader  probe_vpidr,  mrc p15, 4, r0, c0, c0, 0
        reader  probe_pfr1,   mrc p15, 0, r0, c0, c1, 1
        reader  probe_icc_hsre, mrc p15, 4, r0, c12, c9, 5
        reader  probe_mpu_region7, mrc p15, 0, r0, c6, c7, 0

        .macro  writer name, insn:vararg
        .global \name
\name:
        \insn
        mov     pc, lr
        .endm
        writer  probe_set_sctlr,  mcr p15, 0, r0, c1, c0, 0
        reader  probe_mpidr,  mrc p15, 0, r0, c0, c0, 5
        reader  probe_hcptr,  mrc p15, 4, r0, c1, c1, 2
        reader  probe_hstr,   mrc p15, 4, r0, c1, c1, 3
        reader  probe_hdcr,   mrc p15, 4, r0, c1, c1, 1
        reader  probe_vmpidr, mrc p15, 4, r0, c0, c0, 5
        writer  probe_set_hcptr,  mcr p15, 4, r0, c1, c1, 2
        writer  probe_set_hstr,   mcr p15, 4, r0, c1, c1, 3
        writer  probe_set_hdcr,   mcr p15, 4, r0, c1, c1, 1
        writer  probe_set_vpidr,  mcr p15, 4, r0, c0, c0, 0
        writer  probe_set_vmpidr, mcr p15, 4, r0, c0, c0, 5

// probe_hyp_vectors: a second hyp vector table whose hyp trap records the
// hyp vector base it was taken through (probe_hyp_trap_base) and then goes
// on as the monitor's own handler. r12 is the caller's scratch register.
        .p2align 5
        .global probe_hyp_vectors
probe_hyp_vectors:
        b       .
        b       .
        b       .
        b       .
        b       .
        b       probe_hyp_trap
        b       .
        b       .
probe_hyp_trap:
        mrc     p15, 4, r12, c12, c0, 0         // HVBAR
        str     r12, probe_hyp_trap_base
        b       hyp_monitor_trap_handler
        .global probe_hyp_trap_base
probe_hyp_trap_base:
        .word   0

// probe_semihost(operation, parameter)
        .global probe_semihost
probe_semihost:
        svc     0x123456
        mov     pc, lr

        .bss
        .p2align 3
probe_frame:
        .space  8
        .global probe_after
probe_after:
        .space  13 * 4
        .p2align 3
        .space  0x2000
probe_stack_top:
