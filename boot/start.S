/*
 * Start-up sequence and kernel handoff.
 *
 * Entries:  boot_entry_sequence      (legacy road, from the header's branch)
 *           firmware_handover_entry  (UEFI road, from the loader stub)
 * Exit:     jump_to_kernel, directly or through handoff_hyp_vectors.
 *
 * State carried in fixed registers across the stages:
 *   r4   Kernel destination; bit 0 set = caches not switched on yet
 *   r7   machine number
 *   r8   boot-data address (boot-tag list or device tree)
 *   sp   stack top of boot_stack (run address)
 *   SPSR of the current mode: the entry status; mode field 0x1A means the
 *        image was entered in hyp mode
 *
 * Until the Global offset table is corrected nothing here touches memory
 * variables: run addresses come from boot_link_table, either as link-time
 * address + displacement or as offsets from a word of the table.
 */
	.syntax unified
	.arm
	.arch_extension virt

#include "kernel_limit.h"

	.equ	MODE_MASK,	0x1F
	.equ	MODE_HYP,	0x1A
	.equ	MODE_SVC_IF,	0xD3		@ supervisor, IRQ and FIQ masked, A32
	.equ	PSR_A_BIT,	0x100
	.equ	SEMIHOST_ENTER_SVC, 0x17
	.equ	KERNEL_RAM_OFFSET, 0x8000
	.equ	BOOT_HEAP_SIZE,	0x10000
	.equ	TRANSLATION_TABLE_SIZE, 0x4000
	.equ	DEFERRAL_REACH,	0x104000 - 8	@ end of boot_bss + 1 MiB + 16 KiB - 8
	.equ	COPY_GAP,	0x900
	.equ	SCTLR_M,	0x1
	.equ	HSCTLR_TE,	0x40000000

/* Reads the Packed payload's unpacked-size word, byte by byte.
 * \rd = size; \rt and lr = scratch; \word = a self-relative word that
 * holds the size word's offset (boot_link_table word 8 or a copy). */
	.macro	read_unpacked_size rd, rt, word=link_size_word
	adr	\rt, \word
	ldr	\rd, [\rt]
	add	\rt, \rt, \rd
	ldrb	\rd, [\rt, #3]
	ldrb	lr, [\rt, #2]
	orr	\rd, lr, \rd, lsl #8
	ldrb	lr, [\rt, #1]
	orr	\rd, lr, \rd, lsl #8
	ldrb	lr, [\rt]
	orr	\rd, lr, \rd, lsl #8
	.endm

/* Halts unless the unpacked size \rs fits: at most UNPACKED_KERNEL_LIMIT
 * (read from the word \limit) and \rd (the Kernel destination, flag
 * clear) + \rs below 4 GiB. Out: \rt = the kernel's end. Needs sp: the
 * halt path uses the stack. */
	.macro	check_unpacked_size rd, rs, rt, limit=unpacked_kernel_limit
	ldr	\rt, \limit
	cmp	\rs, \rt
	bhi	size_word_corrupt
	adds	\rt, \rd, \rs
	bcs	size_word_corrupt
	.endm

/* Z set when the saved status register says the image was entered in hyp
 * mode. Clobbers \rt. */
	.macro	entered_in_hyp rt
	mrs	\rt, spsr
	and	\rt, \rt, #MODE_MASK
	teq	\rt, #MODE_HYP
	.endm

	.section .text.start, "ax"
	.global	boot_entry_sequence
	.type	boot_entry_sequence, %function
/*
 * boot_entry_sequence: legacy entry.
 * In:  r1 = machine number, r2 = boot-tag list or device-tree address,
 *      r0 ignored; user, supervisor (or another privileged) or hyp mode.
 * Out: never returns; ends in jump_to_kernel.
 */
boot_entry_sequence:
	/* 1. Entry status; monitor stub when in hyp mode (keeps r0-r3, r9).
	 * The entry status and the boot data wait in r5 and r6, which no
	 * mode banks, so that an entry in FIQ mode (r8-r12 banked) keeps them
	 * across the mode switch. */
	mrs	r9, cpsr
	bl	hyp_monitor_install
	mov	r5, r9
	mov	r7, r1
	mov	r6, r2

	/* 2. From user mode, ask the debug monitor for supervisor mode. */
	mrs	r2, cpsr
	tst	r2, #3
	bne	1f
	mov	r0, #SEMIHOST_ENTER_SVC
	svc	0x123456
1:
	/* 3. Supervisor mode with IRQ and FIQ masked. */
	mrs	r2, cpsr
	bic	r2, r2, #MODE_MASK
	orr	r2, r2, #MODE_SVC_IF
	mrs	r3, cpsr
	and	r3, r3, #MODE_MASK
	teq	r3, #MODE_HYP
	bne	2f
	orr	r2, r2, #PSR_A_BIT
	msr	spsr_cxsf, r2			@ SPSR_hyp
	adr	r3, 3f
	msr	ELR_hyp, r3
	eret
2:	msr	cpsr_c, r2
3:	mov	r8, r6

	/* 4. Keep the entry status in the saved status register. */
	msr	spsr_cxsf, r5

	/* 5. RAM start and Kernel destination. */
	mov	r0, pc
	and	r0, r0, #0xF8000000		@ guess: a multiple of 128 MiB
	adr	r3, link_stack_top
	ldr	r1, [r3]
	add	sp, r3, r1
	mov	r1, r8
	bl	reconcile_memory_start
	add	r4, r0, #KERNEL_RAM_OFFSET

	/* 6. Deferral test: destination above the running code and below
	 * the deferral limit waits with the caches until boot_bss is clear. */
deferral_test:
	mov	r0, pc
	ldr	r1, link_deferral_limit
	add	r1, r0, r1
	cmp	r0, r4
	cmplo	r4, r1
	orrlo	r4, r4, #1
	blhs	switch_caches_on

	/* 7. Restart point: the relocated copy resumes here. */
restart_point:
	adr	r3, link_stack_top
	ldr	r0, [r3]
	add	sp, r3, r0
	ldr	r0, [r3, #4]
	add	r10, r3, r0			@ r10 = image end
	read_unpacked_size r9, r3		@ r9 = unpacked size
	bic	r5, r4, #1			@ destination without the flag
	check_unpacked_size r5, r9, r6		@ r6 = kernel end

	/* 8. Overlap test (unsigned). */
	add	r0, sp, #BOOT_HEAP_SIZE + TRANSLATION_TABLE_SIZE
	cmp	r5, r0
	bhs	continuation_point
	adr	r1, continuation_point
	cmp	r6, r1
	bls	continuation_point

	/* 9. Self-relocation above the kernel's end; the copy with its
	 * boot_bss, stack and Boot heap must end below 4 GiB. */
	adds	r6, r6, #COPY_GAP
	bcs	size_word_corrupt
	bic	r6, r6, #0xFF			@ r6 = copy base
	adr	r2, restart_point
	bic	r2, r2, #31			@ r2 = source start
	add	r0, sp, #BOOT_HEAP_SIZE
	sub	r0, r0, r2
	adds	r0, r6, r0			@ end of the copy's Boot heap
	bcs	size_word_corrupt
	entered_in_hyp r0
	bne	4f
	ldr	r0, link_hyp_monitor_vectors
	adr	r1, link_hyp_monitor_vectors
	add	r0, r0, r1			@ run address of the stub's vectors
	sub	r0, r0, r2
	add	r0, r0, r6
	bl	hyp_monitor_set_vector_base	@ keeps r2-r12
4:
	sub	r3, r10, r2
	add	r3, r3, #31
	bic	r3, r3, #31			@ length, a multiple of 32
	add	r0, r2, r3			@ source pointer, top down
	add	r1, r6, r3			@ destination pointer, top down
5:	ldmdb	r0!, {r3, r5, r6, r9, r10, r11, r12, lr}
	stmdb	r1!, {r3, r5, r6, r9, r10, r11, r12, lr}
	cmp	r0, r2
	bhi	5b
	mov	r6, r1				@ copy base
	sub	r5, r1, r2			@ r5 = displacement
	mov	r0, r6
	add	r1, sp, r5			@ up to the copy's stack top
	bl	clean_and_flush_caches		@ keeps r4-r8
	adr	r0, restart_point
	add	pc, r0, r5

	/* 10. Continuation point: Global offset table fix-up. */
	.global	continuation_point
continuation_point:
	adr	r0, boot_link_table
	ldmia	r0, {r1, r2, r3, r5, r6}
	subs	r0, r0, r1			@ displacement
	beq	7f
	add	r2, r2, r0
	add	r3, r3, r0
	add	r5, r5, r0
	add	r6, r6, r0
6:	ldr	r1, [r5]
	add	r1, r1, r0
	str	r1, [r5], #4
	cmp	r5, r6
	blo	6b
7:
	/* 11. Clear boot_bss. */
	mov	r0, #0
8:	cmp	r2, r3
	strlo	r0, [r2], #4
	blo	8b

	/* 12. Deferred switch-on. */
	tst	r4, #1
	bicne	r4, r4, #1
	blne	switch_caches_on

	/* 13. Unpack: the Boot heap is the 64 KiB above the stack top. */
	mov	r0, r4
	mov	r1, sp
	add	r2, sp, #BOOT_HEAP_SIZE
	mov	r3, r7
	bl	unpack_kernel_image

	/* 14. Clean over the kernel; MMU and data cache off. */
	read_unpacked_size r1, r3
	mov	r0, r4
	add	r1, r4, r1
	bl	clean_and_flush_caches
	bl	switch_caches_off

	/* 15. Handoff. */
	entered_in_hyp r0
	bne	jump_to_kernel
	ldr	r0, link_handoff_vectors
	adr	r1, link_handoff_vectors
	add	r0, r0, r1
	bl	hyp_monitor_set_vector_base
	hvc	#0
9:	b	9b

/* A size word that no kernel can have: halt before anything is moved or
 * unpacked. The halt routine reaches its text PC-relatively, so it runs
 * before the Global offset table fix-up as well. */
size_word_corrupt:
	adr	r0, msg_size_word_corrupt
	bl	halt_with_message
	.size	boot_entry_sequence, . - boot_entry_sequence

msg_size_word_corrupt:
	.asciz	"XZ-compressed data is corrupt"

	.p2align 2
/* boot_link_table: words 0-4 are link-time addresses (+ displacement),
 * words 5-8 self-relative offsets (no displacement needed). */
	.type	boot_link_table, %object
boot_link_table:
	.word	boot_link_table			@ 0: the table itself
	.word	boot_bss_start			@ 1
	.word	boot_bss_end			@ 2
	.word	got_start			@ 3
	.word	got_end				@ 4
link_stack_top:
	.word	boot_stack_top - link_stack_top	@ 5: stack top
	.word	file_end - link_stack_top	@ 6: image end
link_deferral_limit:
	.word	boot_bss_end + DEFERRAL_REACH - (deferral_test + 8)	@ 7
link_size_word:
	.word	payload_size_word - link_size_word	@ 8
	.size	boot_link_table, . - boot_link_table

/* Self-relative offsets to code in other sections (not table words). */
link_hyp_monitor_vectors:
	.word	hyp_monitor_vector_table - link_hyp_monitor_vectors
link_handoff_vectors:
	.word	handoff_hyp_vectors - link_handoff_vectors
unpacked_kernel_limit:
	.word	UNPACKED_KERNEL_LIMIT


/*
 * End of the MMU-off code range: the hyp handoff vectors, the jump into
 * the kernel and the UEFI handover entry.
 */
	.section .text.mmuoff.2, "ax"
	.balignl 32, 0xE1A00000
	.global	handoff_hyp_vectors
/* Hyp vector table for the final jump (HVBAR must be 32-byte aligned). */
handoff_hyp_vectors:
	b	.				@ 0x00 not used
	b	.				@ 0x04 undefined instruction
	b	hyp_mmu_off_then_jump		@ 0x08 hypervisor call in hyp mode
	b	.				@ 0x0C prefetch abort
	b	.				@ 0x10 data abort
	b	jump_to_kernel			@ 0x14 hyp trap (HVC from supervisor)
	b	.				@ 0x18 IRQ
	b	.				@ 0x1C FIQ

/*
 * jump_to_kernel: r4 = Kernel destination, r7 = machine number,
 * r8 = boot data. Sets the Kernel boot registers and branches to r4.
 */
	.global	jump_to_kernel
	.type	jump_to_kernel, %function
jump_to_kernel:
	mov	r0, #0
	mov	r1, r7
	mov	r2, r8
	mov	pc, r4
	.size	jump_to_kernel, . - jump_to_kernel

/* hyp_mmu_off_then_jump: in hyp mode; clears HSCTLR.M and .C, then jumps. */
	.type	hyp_mmu_off_then_jump, %function
hyp_mmu_off_then_jump:
	mrc	p15, 4, r0, c1, c0, 0
	bic	r0, r0, #0x5
	mcr	p15, 4, r0, c1, c0, 0
	isb
	b	jump_to_kernel
	.size	hyp_mmu_off_then_jump, . - hyp_mmu_off_then_jump

/*
 * firmware_handover_entry: UEFI road, called after ExitBootServices.
 * In:  r0 = Kernel destination (final), r1 = device tree, r2 = tree size;
 *      supervisor (or another non-hyp) or hyp mode, firmware's MMU state.
 * Out: never returns; joins the sequence at continuation_point.
 */
	.global	firmware_handover_entry
	.type	firmware_handover_entry, %function
firmware_handover_entry:
	mov	r4, r0
	mov	r8, r1
	mov	r5, r2				@ tree size, kept by the clean
	ldr	r0, link_mmu_off_start
	adr	r1, link_mmu_off_start
	add	r0, r0, r1
	adr	r1, handover_code_end
	bl	clean_and_flush_caches

	mrs	r0, cpsr
	msr	spsr_cxsf, r0
	and	r0, r0, #MODE_MASK
	teq	r0, #MODE_HYP
	bne	2f

	mrc	p15, 4, r0, c1, c0, 0		@ HSCTLR
	tst	r0, #SCTLR_M
	beq	1f
	/* Hyp with the MMU on: stay, and take hyp exceptions in A32. */
	bic	r0, r0, #HSCTLR_TE
	mcr	p15, 4, r0, c1, c0, 0
	ldr	r0, link_handoff_vectors_2
	adr	r1, link_handoff_vectors_2
	add	r0, r0, r1
	mcr	p15, 4, r0, c12, c0, 0		@ HVBAR
	isb
	b	3f
1:	/* Hyp with the MMU off: monitor stub, then supervisor mode. */
	mov	r6, r4
	bl	hyp_monitor_install
	mov	r4, r6
	mrs	r0, cpsr
	bic	r0, r0, #MODE_MASK
	orr	r0, r0, #MODE_SVC_IF
	orr	r0, r0, #PSR_A_BIT
	msr	spsr_cxsf, r0			@ SPSR_hyp
	adr	r1, 4f
	msr	ELR_hyp, r1
	eret
4:	mov	r0, #MODE_HYP
	msr	spsr_cxsf, r0
	orr	r4, r4, #1
	b	3f
2:	/* Any other mode: caches deferred when the firmware's MMU is off. */
	mrc	p15, 0, r0, c1, c0, 0		@ SCTLR
	tst	r0, #SCTLR_M
	orreq	r4, r4, #1
3:
	mov	r0, r8
	add	r1, r8, r5
	bl	clean_and_flush_caches
	ldr	r0, link_stack_top_2
	adr	r1, link_stack_top_2
	add	sp, r0, r1
	mvn	r7, #0
	/* The decoder's output bound and the final clean take the size word
	 * too: beyond the limit it would write past the kernel reservation. */
	read_unpacked_size r9, r3, link_size_word_2
	bic	r5, r4, #1
	check_unpacked_size r5, r9, r0, unpacked_kernel_limit_2
	b	continuation_point

	.p2align 2
link_mmu_off_start:
	.word	mmu_off_range_start - link_mmu_off_start
link_handoff_vectors_2:
	.word	handoff_hyp_vectors - link_handoff_vectors_2
link_stack_top_2:
	.word	boot_stack_top - link_stack_top_2
link_size_word_2:
	.word	payload_size_word - link_size_word_2
unpacked_kernel_limit_2:
	.word	UNPACKED_KERNEL_LIMIT
handover_code_end:
	.size	firmware_handover_entry, . - firmware_handover_entry
