/*
 * String routines for the image: strlen, strnlen, strcmp, strrchr.
 * A32, ARMv4-safe, position-independent, no stack. Each routine has its own
 * section, so that the link drops those the image does not call.
 */
	.syntax unified
	.arm

/* strlen(r0 = s) -> r0 = length. */
	.section .text.strlen, "ax", %progbits
	.global	strlen
	.type	strlen, %function
strlen:
	mov	r1, r0
1:	ldrb	r2, [r1], #1
	cmp	r2, #0
	bne	1b
	sub	r0, r1, r0
	sub	r0, r0, #1
	mov	pc, lr
	.size	strlen, . - strlen

/* strnlen(r0 = s, r1 = max) -> r0 = length, at most max. */
	.section .text.strnlen, "ax", %progbits
	.global	strnlen
	.type	strnlen, %function
strnlen:
	mov	r2, r0
1:	subs	r1, r1, #1
	blo	2f
	ldrb	r3, [r2]
	cmp	r3, #0
	addne	r2, r2, #1
	bne	1b
2:	sub	r0, r2, r0
	mov	pc, lr
	.size	strnlen, . - strnlen

/* strcmp(r0 = a, r1 = b) -> r0 <0, 0, >0 (bytes compared unsigned). */
	.section .text.strcmp, "ax", %progbits
	.global	strcmp
	.type	strcmp, %function
strcmp:
	mov	r12, r0
1:	ldrb	r0, [r12], #1
	ldrb	r2, [r1], #1
	subs	r0, r0, r2
	movne	pc, lr
	cmp	r2, #0
	bne	1b
	mov	pc, lr
	.size	strcmp, . - strcmp

/* strrchr(r0 = s, r1 = c) -> r0 = last occurrence of c (NUL included) or 0. */
	.section .text.strrchr, "ax", %progbits
	.global	strrchr
	.type	strrchr, %function
strrchr:
	and	r1, r1, #0xFF
	mov	r2, r0
	mov	r0, #0
1:	ldrb	r3, [r2], #1
	cmp	r3, r1
	subeq	r0, r2, #1
	cmp	r3, #0
	bne	1b
	mov	pc, lr
	.size	strrchr, . - strrchr
