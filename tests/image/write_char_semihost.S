/*
 * Test-only boot_write_char: writes the character through semihosting
 * (SYS_WRITEC), so that a test can read the boot program's text.
 * In: r0 = character (its low byte). Keeps everything but r0-r3, r12 (AAPCS).
 */
	.syntax unified
	.arm
	.text
	.global	boot_write_char
	.type	boot_write_char, %function
boot_write_char:
	stmfd	sp!, {r0, lr}		@ the character at [sp]; lr_svc survives
	mov	r1, sp			@   a monitor that takes the SVC
	mov	r0, #0x03		@ SYS_WRITEC
	svc	0x123456
	ldmfd	sp!, {r0, pc}
	.size	boot_write_char, . - boot_write_char
