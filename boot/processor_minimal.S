/*
 * Least processor support: a cache table with only its catch-all row, so
 * every cache operation returns at once, and no hyp monitor stub. Used
 * until the full cache table and monitor stub are built in.
 */
	.syntax unified
	.arm

	.section .text.cache_on, "ax"
	.global	switch_caches_on
switch_caches_on:
	mov	r3, #8
	b	dispatch_cache_routine

	.section .text.mmuoff.1, "ax"
	.global	mmu_off_range_start
mmu_off_range_start:
/* dispatch_cache_routine: r3 = slot offset; MIDR left in r9. */
dispatch_cache_routine:
	mrc	p15, 0, r9, c0, c0, 0
	adr	r12, processor_cache_table
1:	ldmia	r12, {r1, r2}
	eor	r1, r1, r9
	tst	r1, r2
	addeq	pc, r12, r3
	add	r12, r12, #20
	b	1b

processor_cache_table:
	.word	0x00000000, 0x00000000	@ every processor
	mov	pc, lr
	mov	pc, lr
	mov	pc, lr

	.global	switch_caches_off
switch_caches_off:
	mov	r3, #12
	b	dispatch_cache_routine

	.global	clean_and_flush_caches
clean_and_flush_caches:
	mov	r11, r1
	mov	r3, #16
	b	dispatch_cache_routine

	.section .text.hyp_monitor, "ax"
	.global	hyp_monitor_install
hyp_monitor_install:
	mov	pc, lr
	.global	hyp_monitor_set_vector_base
hyp_monitor_set_vector_base:
	mov	r0, #0
	mov	pc, lr
	.balignl 32, 0xE1A00000
	.global	hyp_monitor_vector_table
hyp_monitor_vector_table:
	.rept	8
	b	.
	.endr
