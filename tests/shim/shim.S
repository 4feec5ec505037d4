// Test shim: a minimal loader that enters a boot image the way a chosen
// boot loader or firmware would. QEMU starts it as an ELF (-kernel shim.elf)
// in supervisor mode, or in hyp mode with -M virt,virtualization=on.
//
// Two builds: shim.elf at 0x5FF00000 for virt's RAM, shim-low.elf at
// 0x07F00000 for boards whose RAM starts at 0.
//
// Its orders come from a parameter block at SHIM_PARAMS, written before the
// processor starts with `-device loader,addr=...,data=...,data-len=4`, one
// word each:
//   +0  SHIM_MAGIC                    +4  mode to enter: 0x10 user,
//   +8  entry address                     0x11 FIQ, 0x13 supervisor,
//                                         0x1A hyp; with
//                                         SHIM_MMU_ON (0x100) the MMU and
//                                         caches of that mode are on, as
//                                         firmware leaves them
//   +12 r0  +16 r1  +20 r2            registers at the entry
//   +24 image source  +28 image destination  +32 image size (0: no copy)
//   +36 fill start  +40 fill end: RAM that the shim fills with SHIM_FILL
//        (multiples of 32; equal: no fill), clear of the shim, its block,
//        the staged image and the tree
// The fill stands for what a real loader leaves in RAM: nothing the image
// reads before writing it may count on zeros. SHIM_FILL is an undefined
// instruction, so that code run from unwritten memory ends the run.
// The image is staged by `-device loader,file=...,force-raw=on` at the
// source and copied to the destination first, so that it may land on
// memory that QEMU's own blobs occupy before the start.
//
// In user mode the image asks for supervisor mode with the semihosting
// request 0x17 (SVC 0x123456). QEMU leaves user-mode SVCs to the guest, and
// the shim's SVC vector answers as a debug monitor would: it returns to the
// caller in supervisor mode. Any other exception that reaches the shim's
// vectors ends the run with a message and a failing SYS_EXIT.

    .syntax unified
    .arm

    // SHIM_PARAMS comes from the build: 1 MiB below the shim's own address.
    .equ SHIM_MAGIC,        0x4D494853          // "SHIM"
    .equ P_MAGIC,           0
    .equ P_MODE,            4
    .equ P_ENTRY,           8
    .equ P_R0,              12
    .equ P_SRC,             24
    .equ P_DST,             28
    .equ P_SIZE,            32
    .equ P_FILL_START,      36
    .equ P_FILL_END,        40
    .equ SHIM_FILL,         0xE7F000F0          // udf #0

    .equ SHIM_MMU_ON,       0x100

    .equ MODE_USR,          0x10
    .equ MODE_FIQ,          0x11
    .equ MODE_SVC,          0x13
    .equ MODE_HYP,          0x1A
    .equ PSR_MODE_MASK,     0x1F
    .equ PSR_AIF,           0x1C0

    .equ SYS_WRITE0,        0x04
    .equ SYS_EXIT,          0x18
    .equ SEMIHOST_ENTER_SVC, 0x17
    .equ ADP_STOPPED_RUNTIME_ERROR, 0x20023

    .section .text.start, "ax"
    .global shim_start
    .type shim_start, %function
// shim_start
//   in:  whatever QEMU's loader left; supervisor or hyp mode
//   out: never returns: enters the image or ends the run
shim_start:
    ldr     sp, =shim_stack_top
    ldr     r4, =SHIM_PARAMS
    ldr     r0, [r4, #P_MAGIC]
    ldr     r1, =SHIM_MAGIC
    cmp     r0, r1
    ldrne   r0, =msg_no_params
    bne     shim_fail

    // Fill RAM, eight words per store.
    ldr     r0, [r4, #P_FILL_START]
    ldr     r1, [r4, #P_FILL_END]
    ldr     r2, =SHIM_FILL
    mov     r3, r2
    mov     r5, r2
    mov     r6, r2
    mov     r7, r2
    mov     r8, r2
    mov     r9, r2
    mov     r10, r2
1:  cmp     r0, r1
    stmialo r0!, {r2, r3, r5-r10}
    blo     1b

    // Stage the image: word copy, upwards (source and destination are apart).
    ldr     r0, [r4, #P_SRC]
    ldr     r1, [r4, #P_DST]
    ldr     r2, [r4, #P_SIZE]
    add     r2, r2, #3
    bic     r2, r2, #3
1:  subs    r2, r2, #4
    ldrge   r3, [r0], #4
    strge   r3, [r1], #4
    bgt     1b

    ldr     r5, [r4, #P_MODE]
    and     r6, r5, #SHIM_MMU_ON
    and     r5, r5, #PSR_MODE_MASK
    mrs     r0, cpsr
    and     r0, r0, #PSR_MODE_MASK
    cmp     r5, #MODE_HYP
    bne     2f
    cmp     r0, #MODE_HYP
    ldrne   r0, =msg_no_hyp
    bne     shim_fail
    cmp     r6, #0
    blne    shim_hyp_mmu_on
    b       shim_enter

    // Supervisor or user entry: leave hyp mode first when QEMU started us there.
2:  cmp     r0, #MODE_HYP
    bne     3f
    mov     r0, #(MODE_SVC | PSR_AIF)
    msr     spsr_cxsf, r0               // SPSR_hyp
    adr     r0, 3f
    msr     elr_hyp, r0
    eret
3:  ldr     sp, =shim_stack_top
    ldr     r0, =shim_vectors
    mcr     p15, 0, r0, c12, c0, 0      // VBAR
    isb
    cmp     r5, #MODE_USR
    beq     shim_enter_user
    cmp     r5, #MODE_FIQ
    beq     shim_enter_fiq
    cmp     r5, #MODE_SVC
    ldrne   r0, =msg_bad_mode
    bne     shim_fail
    cmp     r6, #0
    blne    shim_mmu_on
    // Supervisor mode with IRQ and FIQ unmasked: the image must mask them.
    cpsie   if
    b       shim_enter
    .size shim_start, . - shim_start

// shim_enter / shim_enter_user / shim_enter_fiq
//   in:  r4 = parameter block; current mode is the one to enter in
//        (shim_enter_user and shim_enter_fiq switch from supervisor mode
//        last; the FIQ road leaves all ones in the supervisor bank's r8)
//   out: branches to the entry with r0-r2 from the block
shim_enter_user:
    add     r3, r4, #P_R0
    ldmia   r3, {r0-r2}
    ldr     r3, [r4, #P_ENTRY]
    cps     #MODE_USR
    bx      r3
shim_enter_fiq:
    add     r3, r4, #P_R0
    ldmia   r3, {r0-r2}
    ldr     r3, [r4, #P_ENTRY]
    mvn     r8, #0                      // the other r8 bank holds garbage
    cps     #MODE_FIQ
    bx      r3
shim_enter:
    add     r3, r4, #P_R0
    ldmia   r3, {r0-r2}
    ldr     r3, [r4, #P_ENTRY]
    bx      r3

// shim_mmu_on: flat map of the 4 GiB in 1 MiB sections (short descriptors),
// virt's RAM 0x40000000-0x5FFFFFFF normal write-back, everything else
// strongly ordered; then SCTLR M, C and I on.
//   in:  supervisor mode, MMU off
//   out: r0-r2 changed
shim_mmu_on:
    ldr     r0, =shim_section_table
    mov     r1, #0
1:  lsl     r2, r1, #20
    orr     r2, r2, #0xC00              // AP = full access
    orr     r2, r2, #0x2                // section, strongly ordered
    cmp     r1, #0x400
    blo     2f
    cmp     r1, #0x600
    orrlo   r2, r2, #0xC                // C and B: normal write-back
2:  str     r2, [r0, r1, lsl #2]
    add     r1, r1, #1
    cmp     r1, #0x1000
    blo     1b
    mov     r1, #0
    mcr     p15, 0, r1, c2, c0, 2       // TTBCR: short descriptors, TTBR0 only
    mcr     p15, 0, r0, c2, c0, 0       // TTBR0
    ldr     r1, =0x55555555
    mcr     p15, 0, r1, c3, c0, 0       // DACR: every domain client
    mov     r1, #0
    mcr     p15, 0, r1, c8, c7, 0       // TLBIALL
    dsb
    isb
    mrc     p15, 0, r1, c1, c0, 0
    orr     r1, r1, #0x5                // M, C
    orr     r1, r1, #0x1000             // I
    mcr     p15, 0, r1, c1, c0, 0
    isb
    bx      lr

// shim_hyp_mmu_on: hyp-mode identity map of the 4 GiB in 1 GiB blocks
// (long descriptors), the GiB from 0x40000000 normal write-back, the others
// device; then HSCTLR M, C and I on.
//   in:  hyp mode, hyp MMU off
//   out: r0-r3 changed
shim_hyp_mmu_on:
    ldr     r0, =shim_hyp_table
    mov     r1, #0
1:  lsl     r2, r1, #30
    orr     r2, r2, #0x400              // AF
    orr     r2, r2, #0x40               // AP[2:1] = 01: read/write
    orr     r2, r2, #0x1                // block
    cmp     r1, #1
    orreq   r2, r2, #0x300              // inner shareable, AttrIndx 0: normal
    orrne   r2, r2, #0x4                // AttrIndx 1: device
    add     r3, r0, r1, lsl #3
    str     r2, [r3]
    mov     r2, #0
    str     r2, [r3, #4]
    add     r1, r1, #1
    cmp     r1, #4
    blo     1b
    mov     r1, #0xFF                   // attribute 0 write-back, 1 device
    mcr     p15, 4, r1, c10, c2, 0      // HMAIR0
    ldr     r1, =0x80803500             // T0SZ 0, walks inner shareable write-back
    mcr     p15, 4, r1, c2, c0, 2       // HTCR
    mov     r1, #0
    mcrr    p15, 4, r0, r1, c2          // HTTBR
    mcr     p15, 4, r1, c8, c7, 0       // TLBIALLH
    dsb
    isb
    mrc     p15, 4, r1, c1, c0, 0
    orr     r1, r1, #0x5                // M, C
    orr     r1, r1, #0x1000             // I
    mcr     p15, 4, r1, c1, c0, 0
    isb
    bx      lr

// shim_fail
//   in:  r0 = NUL-terminated message
//   out: never returns: writes the message, then SYS_EXIT with an error
shim_fail:
    mov     r1, r0
    mov     r0, #SYS_WRITE0
    svc     #0x123456
    mov     r0, #SYS_EXIT
    ldr     r1, =ADP_STOPPED_RUNTIME_ERROR
    svc     #0x123456
1:  b       1b

// SVC from the image. The request 0x17 from user mode returns to the caller
// in supervisor mode, with the caller's other status bits; anything else
// fails the run.
//   in:  r0 = semihosting operation, lr_svc = return address, spsr_svc =
//        caller's status
//   out: the caller's registers unchanged, mode supervisor
shim_svc:
    push    {r0, r1}
    mrs     r1, spsr
    and     r1, r1, #PSR_MODE_MASK
    cmp     r1, #MODE_USR
    cmpeq   r0, #SEMIHOST_ENTER_SVC
    ldreq   r0, [lr, #-4]
    ldreq   r1, =0xEF123456             // SVC #0x123456, always
    cmpeq   r0, r1
    ldrne   r0, =msg_bad_svc
    bne     shim_fail
    mrs     r1, spsr
    bic     r1, r1, #PSR_MODE_MASK
    orr     r1, r1, #MODE_SVC
    msr     spsr_cxsf, r1
    pop     {r0, r1}
    movs    pc, lr

shim_unexpected:
    ldr     r0, =msg_exception
    b       shim_fail

msg_no_params:  .asciz "shim: no parameter block\n"
msg_no_hyp:     .asciz "shim: hyp entry needs -M virt,virtualization=on\n"
msg_bad_mode:   .asciz "shim: unknown entry mode\n"
msg_bad_svc:    .asciz "shim: unexpected SVC\n"
msg_exception:  .asciz "shim: unexpected exception\n"
    .ltorg

    .balign 32
shim_vectors:
    b       shim_unexpected             // reset
    b       shim_unexpected             // undefined instruction
    b       shim_svc                    // supervisor call
    b       shim_unexpected             // prefetch abort
    b       shim_unexpected             // data abort
    b       shim_unexpected             // not used
    b       shim_unexpected             // IRQ
    b       shim_unexpected             // FIQ

    .section .bss.stack, "aw", %nobits
    .balign 0x4000
shim_section_table:
    .space  0x4000
shim_hyp_table:
    .space  32
    .balign 8
    .space  0x1000
shim_stack_top:
