@ Entry of the A32 test programs under QEMU: stack, cleared bss, then
@ arm_test_main. With PAYLOAD_FILE defined, also embeds that file between
@ payload_blob and payload_blob_end.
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
    bl      arm_test_main
2:  b       2b

#ifdef PAYLOAD_FILE
    .section .rodata.payload, "a"
    .global payload_blob, payload_blob_end
    .balign 4
payload_blob:
    .incbin PAYLOAD_FILE
payload_blob_end:
#endif

    .bss
    .balign 8
    .space  16384
stack_top:
