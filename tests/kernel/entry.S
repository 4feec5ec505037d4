// Entry of the test kernel: the first byte of its image.
//
// kernel_entry
//   in:  r0, r1, r2 as the boot program handed them over; supervisor or hyp
//        mode (any privileged mode); MMU and data cache in any state
//   out: does not return; kernel_report ends the run through SYS_EXIT
//
// Captures the entry registers before anything else, points sp at the top of
// the stack that lies in the kernel's zero-initialised area directly after
// its image (nothing of the image itself is written), and calls
// kernel_report(EntryState*). EntryState layout (kernel_entry.h):
//   +0 r0  +4 r1  +8 r2  +12 cpsr  +16 control register (SCTLR, or HSCTLR
//   in hyp mode)  +20 MIDR  +24 run address of the image

    .syntax unified
    .arm
    .section .text.entry, "ax"
    .global kernel_entry
    .type kernel_entry, %function
kernel_entry:
    mrs     r3, cpsr
    adr     r12, kernel_entry           // run address of the image
    ldr     sp, stack_top_offset
    add     sp, sp, r12
    and     r11, r3, #0x1F
    cmp     r11, #0x1A                  // hyp mode?
    mrceq   p15, 4, r10, c1, c0, 0      // HSCTLR
    mrcne   p15, 0, r10, c1, c0, 0      // SCTLR
    mrc     p15, 0, r9, c0, c0, 0       // MIDR
    sub     sp, sp, #28
    stmia   sp, {r0-r3}
    str     r10, [sp, #16]
    str     r9, [sp, #20]
    str     r12, [sp, #24]
    mov     r0, sp
    bl      kernel_report
1:  b       1b

stack_top_offset:
    .word   kernel_stack_top            // link address 0: an offset from the image start
    .size kernel_entry, . - kernel_entry
