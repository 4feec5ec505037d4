// ARM semihosting call, A32 form (SVC 0x123456), served by the debugger or
// by QEMU (-semihosting-config enable=on) from any privileged mode.
//
// semihost_call
//   in:  r0 = operation number, r1 = parameter (pointer or value)
//   out: r0 = result of the operation
//   keeps r1-r11 and sp (the SVC is taken by the host, not by the guest)

    .syntax unified
    .arm
    .section .text.semihost_call, "ax"
    .global semihost_call
    .type semihost_call, %function
semihost_call:
    svc     #0x123456
    bx      lr
    .size semihost_call, . - semihost_call
