@ Entry for the QEMU check of the formatter: stack, cleared bss, then C++.
@ In: nothing (QEMU enters at the ELF entry in supervisor mode).
    .arm
    .section .text.start, "ax"
    .global _start
_start:
    ldr     sp, =stack_top
    ldr     r0, =__bss_start__
    ldr     r1, =__bss_end__
    mov     r2, #0
1:  cmp     r0, r1
    strlo   r2, [r0], #4
    blo     1b
    bl      format_arm_main
2:  b       2b

    .bss
    .balign 8
    .space  16384
stack_top:
