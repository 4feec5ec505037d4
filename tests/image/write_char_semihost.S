/*
 * Test-only boot_write_char: writes the character through semihosting
 * (SYS_WRITEC), so that a test can read the boot program's text.
 * In: r0 = character. Keeps everything but r0-r3, r12 (AAPCS).
 */
	.syntax unified
	.arm
	.text
	.global	boot_write_char
	.type	boot_write_char, %function
boot_write_char:
	strb	r0, [sp, #-4]!
	mov	r1, sp
	mov	r0, #0x03		@ SYS_WRITEC
	svc	0x123456
	add	sp, sp, #4
	mov	pc, lr
	.size	boot_write_char, . - boot_write_char
