/* The native reader of hexloom_memory.v: reads a hexloom image into the
 * module's words when the module is compiled with HEXLOOM_NATIVE_LOAD
 * defined, many times faster than its Verilog reader. It takes every image
 * as that reader does: the same words, and the same stops, which the module
 * reports itself.
 *
 * One file for both simulators. A simulator with DPI ships svdpi.h and puts
 * it on the include path of the C files it compiles (Verilator: give this
 * file on its command line); there it gives the module DPI-C functions that
 * hand over one word at a time. Otherwise it is a VPI module for Icarus
 * Verilog (iverilog-vpi hexloom_load.c; vvp -M DIR -m hexloom_load) with the
 * system task $hexloom_load, which stores every word itself.
 *
 * The image: whitespace-separated tokens of hexadecimal digits, each one byte
 * at the next address, and address lines, "@" and right after it one to
 * eight hexadecimal digits, which set the address. The first token goes to
 * BASE. A token has one or two digits. Anything else, a NUL byte or a comment
 * among it, stops the load. */
#define _POSIX_C_SOURCE 200809L /* open with O_CLOEXEC, read */
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

/* Why a load stopped; hexloom_memory.v has the same numbers. */
enum {
    LOADED = 0,
    CANNOT_OPEN = 1,
    OUTSIDE = 2,  /* at: the byte's address */
    TOO_WIDE = 3, /* at: the byte address of a token of more than two digits */
    NO_IMAGE = 4, /* at: the file offset of the first byte that can't be read */
    COMMENT = 5,  /* at: the file offset of the comment's first byte */
    NO_ADDRESS = 6,  /* at: the file offset of an "@" that no digit follows */
    LONG_ADDRESS = 7 /* at: the file offset of an "@" that more than eight digits follow */
};

/* The bytes read at a time. The test suite reads in small chunks, so that
 * its images cross a chunk's end at every place in a line. */
#ifndef HEXLOOM_LOAD_CHUNK
#define HEXLOOM_LOAD_CHUNK (1 << 20)
#endif
enum { CHUNK = HEXLOOM_LOAD_CHUNK };

/* For each byte: its value as a hexadecimal digit, S for what scanf skips
 * as whitespace, N for anything else. */
enum { S = 16, N = 17 };
static const unsigned char kind[256] = {
    N, N, N, N, N, N, N, N, N, S, S, S, S, S, N, N, /* tab, newline, vertical tab, form feed, return */
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    S, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, /* space */
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, N, N, N, N, N, N, /* 0 to 9 */
    N, 10, 11, 12, 13, 14, 15, N, N, N, N, N, N, N, N, N, /* A to F */
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, 10, 11, 12, 13, 14, 15, N, N, N, N, N, N, N, N, N, /* a to f */
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
    N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N,
};

/* A word of the memory, and the lanes of it that the image sets. */
struct word {
    uint64_t index, value;
    unsigned lanes;
};

struct loader {
    int fd;
    unsigned char* chunk;
    size_t at, end;  /* the unread bytes of the chunk */
    uint64_t offset; /* of the chunk's first byte in the file */
    int ended;       /* nothing more can be read */
    int read_failed; /* before the end of the file */

    /* The memory. */
    uint32_t base;
    uint64_t bytes;
    unsigned bytes_per_word, lane_bits, all_lanes;
    int big_endian, ignore_outside;

    uint32_t address; /* of the next token */
    /* The word being assembled. */
    int pending;
    uint64_t pending_index, pending_value;
    unsigned pending_lanes;
    /* Words done and not yet handed over, from ready_next on: a line's at most. */
    unsigned ready_next, ready_count;
    struct word ready[16];

    int finished, failure;
    uint64_t failed_at;
};

/* Reads the next chunk; 0 at the end of the file or when it can't be read. */
static int refill(struct loader* l)
{
    ssize_t got;
    if (l->ended)
        return 0;
    l->offset += l->end;
    l->at = l->end = 0;
    do
        got = read(l->fd, l->chunk, CHUNK);
    while (got < 0 && errno == EINTR);
    if (got <= 0) {
        l->ended = 1;
        l->read_failed = got < 0;
        return 0;
    }
    l->end = (size_t)got;
    return 1;
}

/* The next byte, not taken; -1 when there is none. */
static int peek(struct loader* l)
{
    if (l->at == l->end && !refill(l))
        return -1;
    return l->chunk[l->at];
}

/* The next byte that is no whitespace, not taken; -1 when there is none. */
static int skip_space(struct loader* l)
{
    int c;
    while ((c = peek(l)) >= 0 && kind[c] == S)
        ++l->at;
    return c;
}

static void fail(struct loader* l, int failure, uint64_t at)
{
    l->failure = failure;
    l->failed_at = at;
    l->finished = 1;
}

static void hand_over(struct loader* l, uint64_t index, uint64_t value, unsigned lanes)
{
    struct word* word;
    if (l->ready_next == l->ready_count) /* all handed over: start again */
        l->ready_next = l->ready_count = 0;
    word = &l->ready[l->ready_count++];
    word->index = index;
    word->value = value;
    word->lanes = lanes;
}

static void hand_over_pending(struct loader* l)
{
    hand_over(l, l->pending_index, l->pending_value, l->pending_lanes);
    l->pending = 0;
}

/* A byte at an address: into its word, or refused, or, in a window, skipped.
 * A word is handed over when all its bytes are in or when a byte of another
 * word comes, so that a word whose bytes the image sets apart keeps each. */
static void store(struct loader* l, uint32_t at, unsigned value)
{
    const uint64_t offset = (uint64_t)at - l->base; /* above the memory when at < base */
    uint64_t index;
    unsigned k;
    if (offset >= l->bytes) {
        if (!l->ignore_outside)
            fail(l, OUTSIDE, at);
        return;
    }
    index = offset >> l->lane_bits;
    k = (unsigned)offset & (l->bytes_per_word - 1);
    if (l->big_endian)
        k = l->bytes_per_word - 1 - k;
    if (l->pending && index != l->pending_index)
        hand_over_pending(l);
    if (!l->pending) {
        l->pending = 1;
        l->pending_index = index;
        l->pending_value = 0;
        l->pending_lanes = 0;
    }
    l->pending_value = (l->pending_value & ~((uint64_t)0xFF << 8 * k)) | (uint64_t)value << 8 * k;
    l->pending_lanes |= 1u << k;
    if (l->pending_lanes == l->all_lanes)
        hand_over_pending(l);
}

/* At the end of what can be read: the end of the image, unless the file
 * could not be read to its end; before anything else: no image, or a
 * comment, which $readmemh would skip and a hexloom image never holds. */
static void stop_reading(struct loader* l, int c)
{
    const uint64_t at = l->offset + l->at;
    if (c < 0 && !l->read_failed) {
        l->finished = 1;
    } else if (c == '/') {
        ++l->at;
        c = peek(l);
        fail(l, c == '/' || c == '*' ? COMMENT : NO_IMAGE, at);
    } else {
        fail(l, NO_IMAGE, at);
    }
}

/* An address line, from its "@" on: its digits must follow at once, as
 * $readmemh wants them, and be eight at most, as a 32-bit address is. */
static void address_line(struct loader* l)
{
    const uint64_t at = l->offset + l->at;
    uint32_t address = 0;
    unsigned count = 0;
    int c;
    ++l->at;
    for (; (c = peek(l)) >= 0 && kind[c] < 16; ++l->at, ++count)
        address = address << 4 | kind[c];
    if (count > 8)
        fail(l, LONG_ADDRESS, at);
    else if (count > 0)
        l->address = address;
    else if (c >= 0 ? kind[c] == S : !l->read_failed)
        fail(l, NO_ADDRESS, at);
    else
        stop_reading(l, c);
}

/* A line as hexloom writes it, 16 tokens of two digits each followed by a
 * blank, that fills whole words of the memory: taken at once, which is most
 * of an image and the fast way. 0 when the next bytes are no such line. */
static int whole_line(struct loader* l)
{
    const unsigned char* text = l->chunk + l->at;
    const uint64_t offset = (uint64_t)l->address - l->base;
    unsigned char bytes[16];
    unsigned i, w, k;
    if (l->pending || l->end - l->at < 48 || offset >= l->bytes || l->bytes - offset < 16 ||
        (offset & (l->bytes_per_word - 1)) != 0)
        return 0;
    for (i = 0; i < 16; ++i) {
        const unsigned high = kind[text[3 * i]], low = kind[text[3 * i + 1]];
        if (high >= 16 || low >= 16 || kind[text[3 * i + 2]] != S)
            return 0;
        bytes[i] = (unsigned char)(high << 4 | low);
    }
    for (w = 0; w < 16; w += l->bytes_per_word) {
        uint64_t value = 0;
        for (k = 0; k < l->bytes_per_word; ++k)
            value |= (uint64_t)bytes[w + k] << 8 * (l->big_endian ? l->bytes_per_word - 1 - k : k);
        hand_over(l, (offset + w) >> l->lane_bits, value, l->all_lanes);
    }
    l->address += 16;
    l->at += 48;
    return 1;
}

/* Reads on until a word is ready, the image ends or the load stops. */
static void read_on(struct loader* l)
{
    while (l->ready_next == l->ready_count && !l->finished) {
        int c = skip_space(l);
        if (c == '@') {
            address_line(l);
        } else if (c >= 0 && kind[c] < 16) {
            unsigned value;
            if (whole_line(l))
                continue;
            value = kind[c];
            ++l->at;
            if ((c = peek(l)) >= 0 && kind[c] < 16) {
                value = value << 4 | kind[c];
                ++l->at;
                if ((c = peek(l)) >= 0 && kind[c] < 16) {
                    fail(l, TOO_WIDE, l->address);
                    continue;
                }
            }
            store(l, l->address++, value);
        } else {
            stop_reading(l, c);
        }
    }
    if (l->ready_next == l->ready_count && l->pending && l->finished && l->failure == LOADED)
        hand_over_pending(l);
}

/* A loader for a memory of bytes from base on, in words of 1 << lane_bits
 * (1, 2, 4 or 8) bytes; NULL when it has no storage. A file that can't be
 * opened is its failure. */
static struct loader* loader_open(const char* path, uint32_t base, uint64_t bytes, unsigned lane_bits,
                                  int big_endian, int ignore_outside)
{
    struct loader* l = (struct loader*)calloc(1, sizeof *l);
    if (!l)
        return NULL;
    l->chunk = (unsigned char*)malloc(CHUNK);
    if (!l->chunk) {
        free(l);
        return NULL;
    }
    l->base = base;
    l->bytes = bytes;
    l->lane_bits = lane_bits;
    l->bytes_per_word = 1u << lane_bits;
    l->all_lanes = (1u << l->bytes_per_word) - 1;
    l->big_endian = big_endian;
    l->ignore_outside = ignore_outside;
    l->address = base;
    l->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (l->fd < 0)
        fail(l, CANNOT_OPEN, 0);
    return l;
}

/* The next word, its lanes in lane order; 0 when there is none left. */
static int loader_next(struct loader* l, uint64_t* index, uint64_t* value, unsigned* lanes)
{
    if (!l)
        return 0;
    read_on(l);
    if (l->ready_next == l->ready_count)
        return 0;
    *index = l->ready[l->ready_next].index;
    *value = l->ready[l->ready_next].value;
    *lanes = l->ready[l->ready_next].lanes;
    ++l->ready_next;
    return 1;
}

/* Frees the loader; gives why it stopped, and where. */
static int loader_close(struct loader* l, uint64_t* at)
{
    int failure;
    if (!l) {
        *at = 0;
        return CANNOT_OPEN;
    }
    failure = l->failure;
    *at = l->failed_at;
    if (l->fd >= 0)
        close(l->fd);
    free(l->chunk);
    free(l);
    return failure;
}

#ifndef __has_include
#define __has_include(header) 0
#endif
#if defined(HEXLOOM_LOAD_READER_ONLY)
/* The reader alone, for a program that includes this file and drives
 * loader_open, loader_next and loader_close itself (hexloom's Python
 * module). */
#elif __has_include(<svdpi.h>)
/* DPI-C, as hexloom_memory.v imports it. Verilator compiles this file as
 * C++. */
#include <svdpi.h>
#ifdef __cplusplus
extern "C" {
#endif

void* hexloom_load_open(const char* path, int base, long long bytes, int lane_bits, int big_endian,
                        int ignore_outside)
{
    return loader_open(path, (uint32_t)base, (uint64_t)bytes, (unsigned)lane_bits, big_endian, ignore_outside);
}

int hexloom_load_next(void* loader, int* index, long long* value, int* lanes)
{
    uint64_t word_index, word;
    unsigned word_lanes;
    if (!loader_next((struct loader*)loader, &word_index, &word, &word_lanes))
        return 0;
    *index = (int)word_index;
    *value = (long long)word;
    *lanes = (int)word_lanes;
    return 1;
}

int hexloom_load_close(void* loader, long long* at)
{
    uint64_t where;
    const int failure = loader_close((struct loader*)loader, &where);
    *at = (long long)where;
    return failure;
}
#ifdef __cplusplus
}
#endif
#else
/* VPI: $hexloom_load(memory, path, base, words, lane_bits, big_endian,
 * ignore_outside, failure, at) stores the words into memory, an array of
 * words indexed from 0, and sets failure and at. */
#include <vpi_user.h>

static PLI_INT32 integer_of(vpiHandle argument)
{
    s_vpi_value value;
    value.format = vpiIntVal;
    vpi_get_value(argument, &value);
    return value.value.integer;
}

static void put_vector(vpiHandle target, uint64_t aval, uint64_t bval)
{
    s_vpi_vecval bits[2];
    s_vpi_value value;
    bits[0].aval = (PLI_INT32)(uint32_t)aval;
    bits[0].bval = (PLI_INT32)(uint32_t)bval;
    bits[1].aval = (PLI_INT32)(uint32_t)(aval >> 32);
    bits[1].bval = (PLI_INT32)(uint32_t)(bval >> 32);
    value.format = vpiVectorVal;
    value.value.vector = bits;
    vpi_put_value(target, &value, NULL, vpiNoDelay);
}

static PLI_INT32 load_calltf(PLI_BYTE8* unused)
{
    vpiHandle arguments = vpi_iterate(vpiArgument, vpi_handle(vpiSysTfCall, NULL));
    vpiHandle argument[9];
    s_vpi_value value;
    struct loader* l;
    uint64_t index, word, at;
    uint32_t base, words;
    unsigned lanes, lane_bits;
    int n, big_endian, ignore_outside;
    (void)unused;
    for (n = 0; n < 9; ++n)
        if (!arguments || !(argument[n] = vpi_scan(arguments))) {
            vpi_printf("$hexloom_load: takes 9 arguments, as hexloom_memory.v gives them\n");
            vpi_control(vpiFinish, 1);
            return 0;
        }
    vpi_free_object(arguments);
    base = (uint32_t)integer_of(argument[2]);
    words = (uint32_t)integer_of(argument[3]);
    lane_bits = (unsigned)integer_of(argument[4]);
    big_endian = integer_of(argument[5]) != 0;
    ignore_outside = integer_of(argument[6]) != 0;
    /* The path last: the simulator's next vpi_get_value may reuse its text. */
    value.format = vpiStringVal;
    vpi_get_value(argument[1], &value);
    l = loader_open(value.value.str, base, (uint64_t)words << lane_bits, lane_bits, big_endian, ignore_outside);
    while (loader_next(l, &index, &word, &lanes)) {
        vpiHandle target = vpi_handle_by_index(argument[0], (PLI_INT32)index);
        uint64_t aval = word, bval = 0;
        if (lanes != l->all_lanes) { /* the other lanes keep what they hold */
            s_vpi_value held;
            unsigned k;
            held.format = vpiVectorVal;
            vpi_get_value(target, &held);
            for (k = 0; k < l->bytes_per_word; ++k)
                if (!(lanes >> k & 1)) {
                    const uint64_t lane = (uint64_t)0xFF << 8 * k;
                    const PLI_INT32 held_aval = held.value.vector[k / 4].aval;
                    const PLI_INT32 held_bval = held.value.vector[k / 4].bval;
                    aval = (aval & ~lane) | ((uint64_t)(uint32_t)held_aval >> 8 * (k % 4) & 0xFF) << 8 * k;
                    bval = (bval & ~lane) | ((uint64_t)(uint32_t)held_bval >> 8 * (k % 4) & 0xFF) << 8 * k;
                }
        }
        if (bval == 0 && l->bytes_per_word <= 4) { /* the quicker form */
            value.format = vpiIntVal;
            value.value.integer = (PLI_INT32)(uint32_t)aval;
            vpi_put_value(target, &value, NULL, vpiNoDelay);
        } else {
            put_vector(target, aval, bval);
        }
        vpi_free_object(target);
    }
    value.format = vpiIntVal;
    value.value.integer = loader_close(l, &at);
    vpi_put_value(argument[7], &value, NULL, vpiNoDelay);
    put_vector(argument[8], at, 0);
    return 0;
}

static void register_load(void)
{
    s_vpi_systf_data task = {vpiSysTask, 0, "$hexloom_load", load_calltf, NULL, NULL, NULL};
    vpi_register_systf(&task);
}

void (*vlog_startup_routines[])(void) = {register_load, NULL};
#endif
