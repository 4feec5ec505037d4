// LZMA range and symbol decoder: decodes symbols into the output dictionary
// until the dictionary limit or the end of the prepared input window.
//
// The hot state (range, code, input cursor, dictionary position, LZMA state
// and rep distances) lives in locals for the whole run and is written back
// once at the end. The input is read without an end test: the chunk decoder
// guarantees LZMA_LOOKAHEAD readable bytes after `source_limit`.
#include "xz/xz_private.h"

// Hosts with cheap unaligned 64-bit access copy matches a word at a time.
// A host build may set it to 0 to run the image's byte copy.
#ifndef XZ_WIDE_COPY
#if defined(__x86_64__) || defined(__aarch64__)
#define XZ_WIDE_COPY 1
#else
#define XZ_WIDE_COPY 0
#endif
#endif

namespace {

constexpr std::uint32_t RC_TOP = 1u << 24;            // normalise below this range
constexpr std::uint32_t RC_MODEL_BITS = 11;           // probabilities scale to 2048
constexpr std::uint32_t RC_PROB_ONE = 1u << RC_MODEL_BITS;
constexpr std::uint32_t RC_MOVE_BITS = 5;
constexpr std::uint16_t RC_PROB_INIT = RC_PROB_ONE / 2;
constexpr std::uint32_t LZMA_MATCH_LENGTH_MIN = 2;
constexpr std::uint32_t LZMA_DIST_MODEL_START = 4;    // first slot with extra bits
constexpr std::uint32_t LZMA_DIST_MODEL_END = 14;     // first slot with direct bits
constexpr std::uint32_t LZMA_ALIGN_BITS = 4;

// The LZMA state records the kinds of the last symbols: literal, match, rep
// (a match at one of the last four distances) or short rep (one byte at
// rep0). The probabilities are indexed by it, so the numbers are the format's.
//   0      three literals, or the start
//   1-3    two literals after a match, rep or short rep
//   4-6    a literal after a match, rep or short rep
//   7-9    a match, rep or short rep after a literal
//   10     a match after a match, rep or short rep
//   11     a rep or short rep after a match, rep or short rep
// A literal moves states 0-3 to 0 and each later one three back (4-6 to 1-3,
// 7-9 to 4-6), the states 10 and 11 to 4 and 5; a match, rep or short rep
// moves to the state of its kind after a literal, or after a match.
constexpr std::uint32_t STATE_LITERALS = 0;
constexpr std::uint32_t STATE_LITERAL_AFTER_MATCH = 4;
constexpr std::uint32_t LZMA_LITERAL_STATES = 7;      // states 0-6 follow a literal
constexpr std::uint32_t STATE_MATCH_AFTER_LITERAL = 7;
constexpr std::uint32_t STATE_REP_AFTER_LITERAL = 8;
constexpr std::uint32_t STATE_SHORT_REP_AFTER_LITERAL = 9;
constexpr std::uint32_t STATE_MATCH_AFTER_MATCH = 10;
constexpr std::uint32_t STATE_REP_AFTER_MATCH = 11;   // a rep or a short rep

// Range decoder registers during a run.
struct RangeCursor {
    std::uint32_t range;
    std::uint32_t code;
    const std::uint8_t* in;
};

[[gnu::always_inline]] inline void rc_normalise(RangeCursor& rc)
{
    if (rc.range < RC_TOP) {
        rc.range <<= 8;
        rc.code = (rc.code << 8) | *rc.in++;
    }
}

// Decodes one bit with probability entry p, branching on it: the form for
// the flags, which the caller branches on anyway.
[[gnu::always_inline]] inline std::uint32_t rc_bit(RangeCursor& rc, std::uint16_t& p)
{
    rc_normalise(rc);
    std::uint32_t prob = p;
    std::uint32_t bound = (rc.range >> RC_MODEL_BITS) * prob;
    if (rc.code < bound) {
        rc.range = bound;
        p = std::uint16_t(prob + ((RC_PROB_ONE - prob) >> RC_MOVE_BITS));
        return 0;
    }
    rc.range -= bound;
    rc.code -= bound;
    p = std::uint16_t(prob - (prob >> RC_MOVE_BITS));
    return 1;
}

// The same decision for the bits that the processor cannot predict, in the
// form XZ_MASK_SELECT chooses: 1 on x86-64 and AArch64 hosts, 0 in the image
// (A32), and a host build may set it to 0 to run the image's form.
//   1  masks, no branch: a mispredicted branch costs a deep pipeline most.
//   0  an if/else, which A32 turns into conditional instructions, fewer than
//      the masks need.
// Literal bits take this form on every platform; tree bits take it on A32
// only (rc_tree_bit), and the direct bits are masked everywhere.
#ifndef XZ_MASK_SELECT
#if defined(__x86_64__) || defined(__aarch64__)
#define XZ_MASK_SELECT 1
#else
#define XZ_MASK_SELECT 0
#endif
#endif

#if XZ_MASK_SELECT
// Normalisation without a branch: the byte at the cursor is always readable
// (the look-ahead covers a whole symbol) and is taken in only when needed.
[[gnu::always_inline]] inline void rc_normalise_select(RangeCursor& rc)
{
    std::uint32_t low = rc.range < RC_TOP;
    std::uint32_t shift = low << 3;
    rc.range <<= shift;
    rc.code = (rc.code << shift) | (rc.in[0] & (0u - low));
    rc.in += low;
}
#endif

[[gnu::always_inline]] inline std::uint32_t rc_bit_select(RangeCursor& rc, std::uint16_t& p)
{
#if XZ_MASK_SELECT
    rc_normalise_select(rc);
#else
    rc_normalise(rc);
#endif
    std::uint32_t prob = p;
    std::uint32_t bound = (rc.range >> RC_MODEL_BITS) * prob;
#if XZ_MASK_SELECT
    std::uint32_t bit = rc.code >= bound;
    std::uint32_t mask = 0u - bit;
    rc.range = (bound & ~mask) | ((rc.range - bound) & mask);
    rc.code -= bound & mask;
    std::uint32_t up = prob + ((RC_PROB_ONE - prob) >> RC_MOVE_BITS);
    std::uint32_t down = prob - (prob >> RC_MOVE_BITS);
    p = std::uint16_t((up & ~mask) | (down & mask));
    return bit;
#else
    std::uint32_t bit;
    if (rc.code < bound) {
        rc.range = bound;
        prob += (RC_PROB_ONE - prob) >> RC_MOVE_BITS;
        bit = 0;
    } else {
        rc.range -= bound;
        rc.code -= bound;
        prob -= prob >> RC_MOVE_BITS;
        bit = 1;
    }
    p = std::uint16_t(prob);
    return bit;
#endif
}

// Tree bits (lengths, distance slots and extra bits): rc_bit_select's
// conditional form on A32, where it is also the shorter code; the hosts keep
// rc_bit's branches, which their predictors serve well.
[[gnu::always_inline]] inline std::uint32_t rc_tree_bit(RangeCursor& rc, std::uint16_t& p)
{
#if XZ_MASK_SELECT
    return rc_bit(rc, p);
#else
    return rc_bit_select(rc, p);
#endif
}

// Bit tree, most significant bit first; the result lies in [0, 2^bits).
template <unsigned bits>
[[gnu::always_inline]] inline std::uint32_t rc_bit_tree(RangeCursor& rc, std::uint16_t* probs)
{
    std::uint32_t node = 1;
    for (unsigned i = 0; i < bits; ++i)
        node = (node << 1) + rc_tree_bit(rc, probs[node]);
    return node - (1u << bits);
}

// Reverse bit tree, least significant bit first.
[[gnu::always_inline]] inline std::uint32_t rc_reverse_tree(RangeCursor& rc, std::uint16_t* probs,
                                                            std::uint32_t bits)
{
    std::uint32_t node = 1;
    std::uint32_t result = 0;
    for (std::uint32_t i = 0; i < bits; ++i) {
        std::uint32_t bit = rc_tree_bit(rc, probs[node]);
        node = (node << 1) + bit;
        result |= bit << i;
    }
    return result;
}

// Direct bits (probability one half), appended to value.
[[gnu::always_inline]] inline std::uint32_t rc_direct_bits(RangeCursor& rc, std::uint32_t value,
                                                           std::uint32_t count)
{
    do {
        rc_normalise(rc);
        rc.range >>= 1;
        std::uint32_t bit = rc.code >= rc.range;
        rc.code -= rc.range & (0u - bit);
        value = (value << 1) + bit;
    } while (--count != 0);
    return value;
}

}  // namespace

void range_decoder_reset(RangeDecoder& rc)
{
    rc.range = 0xFFFFFFFF;
    rc.code = 0;
    rc.init_bytes_pending = 5;
}

void lzma_state_reset(Lzma2DecoderState& s)
{
    LzmaState& l = s.lzma;
    for (std::uint16_t& p : l.probs)
        p = RC_PROB_INIT;
    l.rep0 = l.rep1 = l.rep2 = l.rep3 = 0;
    l.lzma_state = STATE_LITERALS;
    range_decoder_reset(s.rc);
}

// Decodes a match length (2-273) from a length-probability group.
[[gnu::always_inline]] inline std::uint32_t lzma_read_match_length(RangeCursor& rc,
                                                                   std::uint16_t* probs,
                                                                   std::uint32_t pos_state)
{
    if (rc_bit(rc, probs[LENGTH_CHOICE]) == 0)
        return LZMA_MATCH_LENGTH_MIN + rc_bit_tree<3>(rc, probs + LENGTH_LOW + pos_state * 8);
    if (rc_bit(rc, probs[LENGTH_CHOICE2]) == 0)
        return LZMA_MATCH_LENGTH_MIN + 8 + rc_bit_tree<3>(rc, probs + LENGTH_MID + pos_state * 8);
    return LZMA_MATCH_LENGTH_MIN + 16 + rc_bit_tree<8>(rc, probs + LENGTH_HIGH);
}

// Copies as much of a match at distance d + 1 as fits below limit, forward
// byte by byte in effect (a distance shorter than the length repeats), and
// leaves the rest in pending_length.
[[gnu::always_inline]] inline void lzma_copy_match(std::uint8_t* base, std::uint32_t& pos,
                                                   std::uint32_t limit,
                                                   std::uint32_t& pending_length, std::uint32_t d)
{
    std::uint32_t k = limit - pos;
    if (k > pending_length)
        k = pending_length;
    pending_length -= k;
    std::uint8_t* dst = base + pos;
    const std::uint8_t* src = dst - d - 1;
    pos += k;
#if XZ_WIDE_COPY
    // Eight bytes at a time when the source stays eight bytes behind and the
    // last word, which may run past the match, still ends below limit: bytes
    // past pos are rewritten before anything reads them.
    if (d >= 7 && limit - pos >= 7) {
        std::uint8_t* end = dst + k;
        do {
            std::uint64_t word;
            __builtin_memcpy(&word, src, 8);
            __builtin_memcpy(dst, &word, 8);
            dst += 8;
            src += 8;
        } while (dst < end);
        return;
    }
#endif
    if (d + 1 >= k && k >= 16) {
        __builtin_memcpy(dst, src, k);
    } else {
        do
            *dst++ = *src++;
        while (--k != 0);
    }
}

bool lzma_decode_symbols(Lzma2DecoderState& s)
{
    LzmaState& l = s.lzma;
    OutputDictionary& dict = s.dict;

    RangeCursor rc{s.rc.range, s.rc.code, s.rc.source + s.rc.source_pos};
    const std::uint8_t* const in_limit = s.rc.source + s.rc.source_limit;
    std::uint8_t* const base = dict.base;
    std::uint32_t pos = dict.pos;
    const std::uint32_t limit = dict.limit;
    const std::uint32_t dict_size = dict.dict_size;
    std::uint32_t state = l.lzma_state;
    std::uint32_t rep0 = l.rep0, rep1 = l.rep1, rep2 = l.rep2, rep3 = l.rep3;
    std::uint32_t length = l.pending_length;
    const std::uint32_t lc = l.lc;
    const std::uint32_t lp_mask = l.lp_mask;
    const std::uint32_t pb_mask = l.pb_mask;
    std::uint16_t* const probs = l.probs;
    bool ok = true;

    if (pos < limit && length > 0)
        lzma_copy_match(base, pos, limit, length, rep0);

    while (pos < limit && rc.in <= in_limit) {
        const std::uint32_t pos_state = pos & pb_mask;

        if (rc_bit(rc, probs[PROBS_MATCH_FLAG + state * LZMA_POS_STATES_MAX + pos_state]) == 0) {
            // Literal. In single call filled = pos, so pos = 0 means an empty dictionary.
            std::uint32_t prev = pos != 0 ? base[pos - 1] : 0;
            std::uint16_t* coder = probs + PROBS_LITERAL +
                LZMA_LITERAL_CODER_SIZE * ((prev >> (8 - lc)) + ((pos & lp_mask) << lc));
            std::uint32_t symbol = 1;
            if (state < LZMA_LITERAL_STATES) {
                do
                    symbol = (symbol << 1) + rc_bit_select(rc, coder[symbol]);
                while (symbol < 0x100);
                state = state < STATE_LITERAL_AFTER_MATCH ? STATE_LITERALS : state - 3;
            } else {
                // Matched literal: while the decoded bits agree with the byte at
                // rep0, they use the match-byte half of the coder.
                std::uint32_t match_byte = rep0 < pos ? base[pos - rep0 - 1] : 0;
                std::uint32_t offset = 0x100;
                do {
                    match_byte <<= 1;
                    std::uint32_t match_bit = match_byte & offset;
                    std::uint32_t bit = rc_bit_select(rc, coder[offset + match_bit + symbol]);
                    symbol = (symbol << 1) + bit;
                    // Keep the match-byte half only while the bits agree.
                    offset &= match_bit ^ (bit - 1);
                } while (symbol < 0x100);
                state = state < STATE_MATCH_AFTER_MATCH ? state - 3 : state - 6;
            }
            base[pos++] = std::uint8_t(symbol);
            continue;
        }

        if (rc_bit(rc, probs[PROBS_REP_FLAG + state]) == 0) {
            // Match with a new distance.
            state = state < LZMA_LITERAL_STATES ? STATE_MATCH_AFTER_LITERAL
                                                : STATE_MATCH_AFTER_MATCH;
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = lzma_read_match_length(rc, probs + PROBS_MATCH_LENGTH, pos_state);
            std::uint32_t length_state = (length < 5 ? length : 5) - LZMA_MATCH_LENGTH_MIN;
            std::uint32_t slot = rc_bit_tree<6>(rc, probs + PROBS_SLOT + length_state * 64);
            if (slot < LZMA_DIST_MODEL_START) {
                rep0 = slot;
            } else {
                std::uint32_t n = (slot >> 1) - 1;
                rep0 = (2 | (slot & 1)) << n;
                if (slot < LZMA_DIST_MODEL_END) {
                    rep0 += rc_reverse_tree(rc, probs + PROBS_MID_DISTANCE + rep0 - slot - 1, n);
                } else {
                    rep0 = rc_direct_bits(rc, 2 | (slot & 1), n - LZMA_ALIGN_BITS) << LZMA_ALIGN_BITS;
                    rep0 += rc_reverse_tree(rc, probs + PROBS_ALIGN, LZMA_ALIGN_BITS);
                }
            }
        } else if (rc_bit(rc, probs[PROBS_REP0_FLAG + state]) == 0) {
            if (rc_bit(rc, probs[PROBS_REP0_LONG_FLAG + state * LZMA_POS_STATES_MAX + pos_state]) == 0) {
                state = state < LZMA_LITERAL_STATES ? STATE_SHORT_REP_AFTER_LITERAL
                                                    : STATE_REP_AFTER_MATCH;
                length = 1;
            } else {
                state = state < LZMA_LITERAL_STATES ? STATE_REP_AFTER_LITERAL
                                                    : STATE_REP_AFTER_MATCH;
                length = lzma_read_match_length(rc, probs + PROBS_REP_LENGTH, pos_state);
            }
        } else {
            std::uint32_t distance;
            if (rc_bit(rc, probs[PROBS_REP1_FLAG + state]) == 0) {
                distance = rep1;
            } else {
                if (rc_bit(rc, probs[PROBS_REP2_FLAG + state]) == 0) {
                    distance = rep2;
                } else {
                    distance = rep3;
                    rep3 = rep2;
                }
                rep2 = rep1;
            }
            rep1 = rep0;
            rep0 = distance;
            state = state < LZMA_LITERAL_STATES ? STATE_REP_AFTER_LITERAL : STATE_REP_AFTER_MATCH;
            length = lzma_read_match_length(rc, probs + PROBS_REP_LENGTH, pos_state);
        }

        // The match may reach back only over bytes produced since the last
        // dictionary reset (filled = pos in single call) and within dict_size.
        if (rep0 >= pos || rep0 >= dict_size) {
            ok = false;
            break;
        }
        lzma_copy_match(base, pos, limit, length, rep0);
    }

    if (ok)
        rc_normalise(rc);

    s.rc.range = rc.range;
    s.rc.code = rc.code;
    s.rc.source_pos = std::uint32_t(rc.in - s.rc.source);
    dict.pos = pos;
    dict.filled = pos;
    l.lzma_state = state;
    l.rep0 = rep0;
    l.rep1 = rep1;
    l.rep2 = rep2;
    l.rep3 = rep3;
    l.pending_length = length;
    return ok;
}
