/*
 * Memory routines for the image: memcpy, memmove, memset, memcmp, memchr.
 * A32, ARMv4-safe (returns with mov pc, lr), position-independent, no
 * stack for the byte paths. AAPCS: arguments r0-r3, result r0, r0-r3 and
 * r12 may change.
 */
	.syntax unified
	.arm
	.text

/*
 * memcpy(r0 = dst, r1 = src, r2 = n) -> r0 = dst. Regions do not overlap.
 * Runs of 8 bytes or more align the destination first; a source that then
 * sits at the same offset is copied four words at a time, any other is read
 * as aligned words and each output word merged from two of them with shifts
 * (little-endian), so that no word access is ever unaligned. A word read
 * holds at least one byte of the source, so nothing beyond its last word is
 * touched. r4-r7 are saved for the block paths; the byte path uses no stack.
 */
	.global	memcpy
	.type	memcpy, %function
memcpy:
	/* Forward copy; memmove's forward path. */
memcpy_forward:
	mov	r12, r0
	cmp	r2, #8
	blo	copy_bytes
1:	tst	r12, #3			@ bytes up to destination word alignment
	ldrbne	r3, [r1], #1
	strbne	r3, [r12], #1
	subne	r2, r2, #1
	bne	1b
	push	{r4-r7}
	ands	r3, r1, #3
	bne	copy_shifted
2:	subs	r2, r2, #16		@ both aligned: four words a step
	ldmhs	r1!, {r3-r6}
	stmhs	r12!, {r3-r6}
	bhi	2b
	addlo	r2, r2, #16
3:	subs	r2, r2, #4		@ then single words
	ldrhs	r3, [r1], #4
	strhs	r3, [r12], #4
	bhi	3b
	addlo	r2, r2, #4
	pop	{r4-r7}
copy_bytes:
	subs	r2, r2, #1
	ldrbhs	r3, [r1], #1
	strbhs	r3, [r12], #1
	bhi	copy_bytes
	mov	pc, lr

	/* r3 = source offset in its word (1-3): r6 = 8 * offset, r7 = 32 - r6. */
copy_shifted:
	mov	r6, r3, lsl #3
	rsb	r7, r6, #32
	bic	r1, r1, #3
	ldr	r4, [r1], #4		@ the word holding the next source byte
4:	subs	r2, r2, #8		@ two output words a step
	blo	5f
	ldr	r5, [r1], #4
	mov	r3, r4, lsr r6
	orr	r3, r3, r5, lsl r7
	ldr	r4, [r1], #4
	str	r3, [r12], #4
	mov	r3, r5, lsr r6
	orr	r3, r3, r4, lsl r7
	str	r3, [r12], #4
	b	4b
5:	adds	r2, r2, #8		@ 0-7 left
	cmp	r2, #4
	blo	6f
	ldr	r5, [r1], #4
	mov	r3, r4, lsr r6
	orr	r3, r3, r5, lsl r7
	str	r3, [r12], #4
	sub	r2, r2, #4
6:	sub	r1, r1, #4		@ back to the next unread source byte
	add	r1, r1, r6, lsr #3
	pop	{r4-r7}
	b	copy_bytes
	.size	memcpy, . - memcpy

/*
 * memmove(r0 = dst, r1 = src, r2 = n) -> r0 = dst. Regions may overlap.
 * Forward unless the destination starts inside the source; then byte-wise
 * from the ends.
 */
	.global	memmove
	.type	memmove, %function
memmove:
	sub	r3, r0, r1
	cmp	r3, r2
	bhs	memcpy_forward		@ dst - src >= n (unsigned): forward is safe
	add	r12, r0, r2		@ backward from the ends
	add	r1, r1, r2
1:	subs	r2, r2, #1
	ldrbhs	r3, [r1, #-1]!
	strbhs	r3, [r12, #-1]!
	bhi	1b
	mov	pc, lr
	.size	memmove, . - memmove

/* memset(r0 = dst, r1 = byte, r2 = n) -> r0 = dst. */
	.global	memset
	.type	memset, %function
memset:
	mov	r12, r0
	and	r1, r1, #0xFF
	orr	r1, r1, r1, lsl #8
	orr	r1, r1, r1, lsl #16
1:	tst	r12, #3			@ bytes up to word alignment
	beq	2f
	subs	r2, r2, #1
	movlo	pc, lr
	strb	r1, [r12], #1
	b	1b
2:	subs	r2, r2, #4
	strhs	r1, [r12], #4
	bhs	2b
	add	r2, r2, #4
3:	subs	r2, r2, #1
	strbhs	r1, [r12], #1
	bhi	3b
	mov	pc, lr
	.size	memset, . - memset

/* memcmp(r0 = a, r1 = b, r2 = n) -> r0 <0, 0, >0 (bytes compared unsigned). */
	.global	memcmp
	.type	memcmp, %function
memcmp:
	mov	r12, r0
1:	subs	r2, r2, #1
	movlo	r0, #0
	movlo	pc, lr
	ldrb	r0, [r12], #1
	ldrb	r3, [r1], #1
	subs	r0, r0, r3
	beq	1b
	mov	pc, lr
	.size	memcmp, . - memcmp

/* memchr(r0 = s, r1 = byte, r2 = n) -> r0 = first match or 0. */
	.global	memchr
	.type	memchr, %function
memchr:
	and	r1, r1, #0xFF
1:	subs	r2, r2, #1
	movlo	r0, #0
	movlo	pc, lr
	ldrb	r3, [r0], #1
	cmp	r3, r1
	bne	1b
	sub	r0, r0, #1
	mov	pc, lr
	.size	memchr, . - memchr

/* EABI aliases that the compiler may call. __aeabi_memset takes (dst, n, c). */
	.global	__aeabi_memcpy, __aeabi_memcpy4, __aeabi_memcpy8
	.set	__aeabi_memcpy, memcpy
	.set	__aeabi_memcpy4, memcpy
	.set	__aeabi_memcpy8, memcpy
	.global	__aeabi_memmove, __aeabi_memmove4, __aeabi_memmove8
	.set	__aeabi_memmove, memmove
	.set	__aeabi_memmove4, memmove
	.set	__aeabi_memmove8, memmove

	.global	__aeabi_memset, __aeabi_memset4, __aeabi_memset8
	.type	__aeabi_memset, %function
__aeabi_memset:
__aeabi_memset4:
__aeabi_memset8:
	mov	r3, r1
	mov	r1, r2
	mov	r2, r3
	b	memset

	.global	__aeabi_memclr, __aeabi_memclr4, __aeabi_memclr8
	.type	__aeabi_memclr, %function
__aeabi_memclr:
__aeabi_memclr4:
__aeabi_memclr8:
	mov	r2, r1
	mov	r1, #0
	b	memset
