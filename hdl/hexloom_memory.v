// A word-wide memory preloaded from a hexloom image, for simulation and for
// FPGA synthesis.
//
// hexloom writes one byte per address, at the byte addresses the firmware is
// linked for. Word i of this memory holds the bytes at BASE + i * BYTES_PER_WORD
// onwards: the byte at the lowest address is the least significant one, or
// with BIG_ENDIAN = 1 the most significant one. Bytes the image does not set
// read as FILL (after synthesis, as the word file's fill).
//
//   hexloom_memory #(
//       .IMAGE("firmware.hex"), .BASE(32'h80000000), .WORDS(16384),
//       .BYTES_PER_WORD(4), .BIG_ENDIAN(0), .FILL(8'h00)
//   ) imem (
//       .clk(clk),
//       .read_address(word_index), .read_data(instruction),
//       .write_bytes(4'b0000), .write_address(14'd0), .write_data(32'd0)
//   );
//
// Addresses are word indexes: (byte address - BASE) / BYTES_PER_WORD. Reads
// and writes take effect at the rising clock edge; with READ_LATENCY = 1 the
// word read arrives one clock after its address (block RAM), with 0 at once.
// write_bytes[k] writes byte lane k (bits 8k+7 to 8k) of write_data.
//
// In simulation the image is read by the module itself, the same way in every
// simulator, or with HEXLOOM_NATIVE_LOAD defined by hexloom_load.c beside it,
// natively and many times faster, to the same effect (doc/hdl.md shows both
// simulators' commands): a byte of the image outside the memory, a missing
// image, a file that is no image (a token of more than two digits, a NUL
// byte, a comment or an address line that $readmemh refuses among them) and
// parameters that can't describe a memory
// stop the simulation with $fatal, unless IGNORE_OUTSIDE = 1 makes the memory
// a window that takes its own bytes of a larger image and skips the rest.
// IMAGE_PLUSARG names a plusarg (+firmware=path for "firmware") that takes
// the place of IMAGE, so that one build runs any firmware. A word index at or
// beyond WORDS is reported once with $error, reads FILL and is not written.
//
// In synthesis the memory is an inferred array of words, which tools map
// onto initialised block RAM, loaded by $readmemh from the word file
// WORD_FILE, by default IMAGE's path with .words for .hex (or added): a word
// a line from the memory's first, its bytes in address order from the least
// significant, whatever BIG_ENDIAN. hexloom_add_image's MEMORY and
// hdl/hexloom-bram.sh words write it, only for an image that fits, with FILL
// for the bytes the image does not set. A read of the word being written at
// the same edge is undefined there.
`timescale 1ns / 1ps
module hexloom_memory #(
    parameter IMAGE = "firmware.hex",
    parameter [31:0] BASE = 32'h00000000,
    parameter WORDS = 1024,
    parameter BYTES_PER_WORD = 4,   // 1, 2, 4 or 8
    parameter BIG_ENDIAN = 0,
    parameter [7:0] FILL = 8'h00,
    /* verilator lint_off UNUSEDPARAM */ // simulation's, then synthesis's alone
    parameter IGNORE_OUTSIDE = 0,
    parameter IMAGE_PLUSARG = "",
    parameter WORD_FILE = "",
    /* verilator lint_on UNUSEDPARAM */
    parameter READ_LATENCY = 1,     // 0 or 1
    parameter ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1
) (
    input wire clk,
    input wire [ADDRESS_BITS-1:0] read_address,
    output wire [8*BYTES_PER_WORD-1:0] read_data,
    input wire [BYTES_PER_WORD-1:0] write_bytes,
    input wire [ADDRESS_BITS-1:0] write_address,
    input wire [8*BYTES_PER_WORD-1:0] write_data
);
    localparam WIDTH = 8 * BYTES_PER_WORD;
    localparam [63:0] BYTES = 64'd1 * WORDS * BYTES_PER_WORD;
    // A 32-bit address as a 64-bit number, where sums of addresses must not wrap.
    function [63:0] wide(input [31:0] value);
        wide = {32'd0, value};
    endfunction
    localparam [63:0] END = wide(BASE) + BYTES; // one past the last byte
    /* verilator lint_off UNUSEDPARAM */ // simulation only
    localparam LANE_BITS = BYTES_PER_WORD == 8 ? 3 : BYTES_PER_WORD == 4 ? 2 : BYTES_PER_WORD == 2 ? 1 : 0;
    localparam [WIDTH-1:0] FILL_WORD = {BYTES_PER_WORD{FILL}};
    localparam [63:0] WORD_COUNT = 64'd1 * WORDS;
    /* verilator lint_on UNUSEDPARAM */

    // The lane of a word that holds its k-th byte in address order.
    function integer lane(input integer k);
        lane = BIG_ENDIAN != 0 ? BYTES_PER_WORD - 1 - k : k;
    endfunction

    reg [WIDTH-1:0] read_register;
    wire [WIDTH-1:0] word_read;
    assign read_data = READ_LATENCY == 0 ? word_read : read_register;

`ifndef SYNTHESIS
    reg [WIDTH-1:0] mem [0:WORDS-1];

    // The image's path: IMAGE, or the plusarg's value when one is given.
    // Verilog holds text in registers of a fixed width: this one takes a
    // path of PATH_CHARS - 1 characters, the most that Linux opens, or IMAGE
    // whole, and a longer plusarg value is refused rather than cut.
    localparam PATH_CHARS = $bits(IMAGE) / 8 > 4096 ? $bits(IMAGE) / 8 : 4096;
`ifdef VERILATOR
    string image;
`else
    reg [8*PATH_CHARS-1:0] image;
`endif
    reg [8*256-1:0] plusarg;
    reg named_by_plusarg;
    integer n;

    // Why reading the image stopped, numbered as hdl/hexloom_load.c numbers
    // it, and where: a byte address for OUTSIDE and TOO_WIDE, otherwise a
    // byte of the file. Both readers stop alike, and the module reports it
    // in one place.
    localparam LOADED = 0, CANNOT_OPEN = 1, OUTSIDE = 2, TOO_WIDE = 3, NO_IMAGE = 4, COMMENT = 5, NO_ADDRESS = 6,
        LONG_ADDRESS = 7;
    integer failure;
    reg [63:0] failed_at;

`ifdef HEXLOOM_NATIVE_LOAD
`ifdef VERILATOR
    // hdl/hexloom_load.c hands over the image's words one at a time, each
    // with the lanes that the image sets.
    import "DPI-C" function chandle hexloom_load_open(input string path, input int base, input longint bytes,
        input int lane_bits, input int big_endian, input int ignore_outside);
    import "DPI-C" function int hexloom_load_next(input chandle loader, output int index, output longint value,
        output int lanes);
    import "DPI-C" function int hexloom_load_close(input chandle loader, output longint at);
    chandle loader;
    /* verilator lint_off UNUSEDSIGNAL */
    int word_index, word_lanes;
    longint word_value;
    /* verilator lint_on UNUSEDSIGNAL */
`endif
`else
    // The image is read a line at a time, raw, as $fgets gives it (a
    // scanf skips a NUL byte and a token's leading zeros): a line as hexloom
    // writes it, 16 tokens of two digits each followed by a blank, then a
    // newline, 49 bytes, goes in whole words at once; anything else byte by
    // byte. Icarus's $fgets ends its text at a NUL byte, which shows where
    // the file has gone further than the text.
    integer file, got, p;
    reg [8*49-1:0] text;
    reg [63:0] position; // of the next byte of the file
    reg [31:0] address;  // of the next token
    reg reading [0:0];
    reg between [0:0]; // state == BETWEEN, for a whole line

    // A whole line is split into the blank before each token beside the
    // token's two characters (the first token's blank, field[0][23:16], is
    // TOKEN_BLANK throughout), and the last blank beside the newline. One
    // table over a blank and two characters gives the token's byte, checking
    // all three at once: a field that is no blank and two digits reads x,
    // from the table or from outside it, and one x check of the sum of the
    // line's bytes, four by four, covers the 16. What a line needs is kept
    // in array words, which Icarus reads faster than registers of their own.
    reg [23:0] field [0:15];
    reg [15:0] line_end [0:0];
    integer line_length [0:0]; // what $fgets gave
    reg [31:0] quad [0:3]; // the line's bytes four by four, in the order of a word's lanes
    reg whole [0:0];
    reg [ADDRESS_BITS-1:0] first [0:0]; // the word a whole line starts
`ifdef VERILATOR
    // Two-state: an entry's 9th bit says it is a token, and the blanks are
    // checked before the table is read, as an index outside it reads what
    // --x-assign makes of x.
    localparam [7:0] TOKEN_BLANK = " ";
    reg [8:0] token_byte [24'h200000:24'h20FFFF];
    localparam [8*49-1:0] BLANKS_MASK = {16'h0000, {15{24'hFF0000}}, 16'h0000};
    localparam [8*49-1:0] BLANKS = {16'h0000, {15{24'h200000}}, 16'h0000};
`else
    // Icarus splits the line less " " at each blank, so that the table
    // starts at 0, which saves a subtraction a field, and splits it two
    // fields at a time, which saves copying the rest of the wide vector: a
    // blank below " " borrows from the bytes before it but reads other than
    // 0 itself, so that the line is no whole one. The blanks are in an array
    // word, which Icarus reads faster than a wide constant.
    localparam [7:0] TOKEN_BLANK = 8'h00;
    reg [7:0] token_byte [0:65535];
    localparam [8*49-1:0] BLANKS = {16'h0000, {15{24'h200000}}, 16'h2000};
    reg [8*49-1:0] blanks [0:0];
    reg [47:0] pair [0:6]; // fields 1 and 2, 3 and 4, ...
    reg [39:0] last_field [0:0];
`endif
    localparam [8*22-1:0] HEX_DIGITS = "0123456789abcdefABCDEF";
    integer high, low;
    task make_token_table;
        reg [3:0] high_digit, low_digit;
        begin
`ifdef VERILATOR
            for (n = 0; n <= 65535; n = n + 1)
                token_byte[{TOKEN_BLANK, n[15:0]}] = 0;
`endif
            for (high = 0; high < 22; high = high + 1)
                for (low = 0; low < 22; low = low + 1) begin
                    high_digit = high < 16 ? high[3:0] : high[3:0] - 4'd6;
                    low_digit = low < 16 ? low[3:0] : low[3:0] - 4'd6;
                    token_byte[{TOKEN_BLANK, HEX_DIGITS[8 * (21 - high) +: 8], HEX_DIGITS[8 * (21 - low) +: 8]}] =
                        {1'b1, high_digit, low_digit};
                end
            field[0][23:16] = TOKEN_BLANK;
`ifndef VERILATOR
            blanks[0] = BLANKS;
`endif
        end
    endtask

    // Byte by byte: what the bytes so far have begun, and where the "@" or
    // "/" that began an address or a comment is. An address has its digits
    // right after the "@", as $readmemh wants them, eight at most.
    localparam BETWEEN = 0, IN_TOKEN = 1, AFTER_AT = 2, IN_ADDRESS = 3, AFTER_SLASH = 4;
    integer state;
    reg [7:0] token;
    reg two_digits;
    reg [31:0] new_address;
    integer address_digits;
    reg [63:0] begun_at;

    // The word of the byte at an offset from BASE inside the memory, and the
    // byte's number in that word, in address order.
    /* verilator lint_off UNUSEDSIGNAL */
    function [ADDRESS_BITS-1:0] word_of(input [63:0] offset);
        word_of = offset[LANE_BITS +: ADDRESS_BITS];
    endfunction
    function integer byte_of(input [63:0] offset);
        byte_of = {29'd0, offset[2:0]} & (BYTES_PER_WORD - 1);
    endfunction
    /* verilator lint_on UNUSEDSIGNAL */

    // A token at a byte address: stored, or refused, or, in a window, skipped.
    task store_byte(input [31:0] at, input [7:0] value);
        reg [63:0] offset;
        begin
            offset = wide(at) - wide(BASE);
            if (offset < BYTES) begin
                mem[word_of(offset)][8*lane(byte_of(offset)) +: 8] = value;
            end else if (IGNORE_OUTSIDE == 0) begin
                failure = OUTSIDE;
                failed_at = wide(at);
            end
        end
    endtask

    // The token or address that a byte other than a digit ends.
    task end_word;
        begin
            if (state == IN_TOKEN) begin
                store_byte(address, token);
                address = address + 32'd1;
            end else if (state == IN_ADDRESS) begin
                address = new_address;
            end
        end
    endtask

    // The next byte of the image, at an offset in the file.
    task take(input [7:0] value, input [63:0] at);
        reg [3:0] digit;
        reg is_digit;
        begin
            is_digit = value >= "0" && value <= "9" || (value | 8'h20) >= "a" && (value | 8'h20) <= "f";
            digit = value[3:0] + (value[6] ? 4'd9 : 4'd0);
            if (state == AFTER_SLASH) begin
                failure = value == "/" || value == "*" ? COMMENT : NO_IMAGE;
                failed_at = begun_at;
            end else if (is_digit && state == IN_TOKEN) begin
                if (two_digits) begin
                    failure = TOO_WIDE;
                    failed_at = wide(address);
                end
                token = {token[3:0], digit};
                two_digits = 1;
            end else if (is_digit && state == BETWEEN) begin
                token = {4'd0, digit};
                two_digits = 0;
                state = IN_TOKEN;
            end else if (is_digit) begin
                new_address = {new_address[27:0], digit};
                address_digits = address_digits + 1;
                state = IN_ADDRESS;
                if (address_digits > 8) begin
                    failure = LONG_ADDRESS;
                    failed_at = begun_at;
                end
            end else begin
                end_word;
                if (failure != LOADED) begin
                end else if (value == " " || value >= 8'h09 && value <= 8'h0D) begin
                    if (state == AFTER_AT) begin
                        failure = NO_ADDRESS;
                        failed_at = begun_at;
                    end
                    state = BETWEEN;
                end else if (value == "@" && state != AFTER_AT) begin
                    new_address = 0;
                    address_digits = 0;
                    begun_at = at;
                    state = AFTER_AT;
                end else if (value == "/") begin
                    begun_at = at;
                    state = AFTER_SLASH;
                end else begin
                    failure = NO_IMAGE;
                    failed_at = at;
                end
            end
        end
    endtask

    // Whole lines of 16 tokens that start a word inside the memory go in
    // whole words, which is most of an image and the fast way: from an
    // address on, the word they start and how many whole lines of the memory
    // lie ahead, so that a line costs no more than it must. Such a line
    // moves on only the word and the lines left, in array words; catch_up
    // moves the address and the file's position past the lines taken so,
    // before any other line.
    integer lines_ahead; // whole lines of 16 bytes
    integer lines_left [0:0];
    /* verilator lint_off UNUSEDSIGNAL */
    task start_at(input [31:0] at);
        reg [63:0] offset, lines, next_word;
        begin
            offset = wide(at) - wide(BASE);
            lines = offset < BYTES && byte_of(offset) == 0 ? (BYTES - offset) >> 4 : 64'd0;
            lines_ahead = lines[31:0]; // at most 2^28
            lines_left[0] = lines_ahead;
            next_word = offset >> LANE_BITS;
            first[0] = next_word[ADDRESS_BITS-1:0];
        end
    endtask
    /* verilator lint_on UNUSEDSIGNAL */
    task catch_up;
        begin
            address = address + 32'd16 * (lines_ahead - lines_left[0]);
            position = position + 64'd49 * wide(lines_ahead - lines_left[0]);
            lines_ahead = lines_left[0];
        end
    endtask
`endif

    initial begin
        if (BYTES_PER_WORD != 1 && BYTES_PER_WORD != 2 && BYTES_PER_WORD != 4 && BYTES_PER_WORD != 8)
            $fatal(1, "hexloom_memory: BYTES_PER_WORD is %0d, not 1, 2, 4 or 8", BYTES_PER_WORD);
        if (WORDS < 1)
            $fatal(1, "hexloom_memory: WORDS is %0d; a memory holds at least one word", WORDS);
        if (BASE % BYTES_PER_WORD != 0)
            $fatal(1, "hexloom_memory: BASE %h is not a multiple of BYTES_PER_WORD %0d", BASE, BYTES_PER_WORD);
        if (END > 64'h100000000)
            $fatal(1, "hexloom_memory: BASE %h + WORDS %0d * BYTES_PER_WORD %0d runs past the 32-bit addresses",
                   BASE, WORDS, BYTES_PER_WORD);
        if (READ_LATENCY != 0 && READ_LATENCY != 1)
            $fatal(1, "hexloom_memory: READ_LATENCY is %0d, not 0 or 1", READ_LATENCY);

`ifdef VERILATOR
        // Two-state: every word holds FILL before the image is read. A
        // four-state simulator leaves the bytes unknown and reads them as
        // FILL, which saves a pass over a large memory.
        for (n = 0; n < WORDS; n = n + 1)
            mem[n] = FILL_WORD;
`endif
        // A text parameter is as wide as its text.
        /* verilator lint_off WIDTH */
        image = IMAGE;
        plusarg = {IMAGE_PLUSARG, "=%s"};
        named_by_plusarg = 0;
        if (IMAGE_PLUSARG != "")
            named_by_plusarg = $value$plusargs(plusarg, image) != 0;
        /* verilator lint_on WIDTH */
`ifdef VERILATOR
        if (named_by_plusarg && image.len() >= PATH_CHARS)
`else
        if (named_by_plusarg && image[8*PATH_CHARS-1 -: 8] != 0)
`endif
            $fatal(1, "hexloom_memory: the image named by +%0s= has a path of more than %0d characters", IMAGE_PLUSARG,
                   PATH_CHARS - 1);
        failure = LOADED;
        failed_at = 0;
`ifdef HEXLOOM_NATIVE_LOAD
`ifdef VERILATOR
        loader = hexloom_load_open(image, BASE, BYTES, LANE_BITS, BIG_ENDIAN, IGNORE_OUTSIDE);
        while (hexloom_load_next(loader, word_index, word_value, word_lanes) != 0)
            if (word_lanes == (1 << BYTES_PER_WORD) - 1)
                mem[word_index] = word_value[WIDTH-1:0];
            else
                for (n = 0; n < BYTES_PER_WORD; n = n + 1)
                    if (word_lanes[n])
                        mem[word_index][8*n +: 8] = word_value[8*n +: 8];
        failure = hexloom_load_close(loader, failed_at);
`else
        $hexloom_load(mem, image, BASE, WORDS, LANE_BITS, BIG_ENDIAN, IGNORE_OUTSIDE, failure, failed_at);
`endif
`else
        file = $fopen(image, "r");
        if (file == 0)
            failure = CANNOT_OPEN;

        make_token_table;
        address = BASE;
        start_at(address);
        position = 0;
        state = BETWEEN;
        between[0] = 1;
        reading[0] = failure == LOADED;
        while (reading[0]) begin
            line_length[0] = $fgets(text, file);
            // One read of the wide vector, which costs Icarus as much as many
            // of a narrow register.
`ifdef VERILATOR
            {field[0][15:0], field[1], field[2], field[3], field[4], field[5], field[6], field[7], field[8], field[9],
             field[10], field[11], field[12], field[13], field[14], field[15], line_end[0]} = text;
`else
            {field[0][15:0], pair[0], pair[1], pair[2], pair[3], pair[4], pair[5], pair[6], last_field[0]} =
                text - blanks[0];
            {field[1], field[2]} = pair[0];
            {field[3], field[4]} = pair[1];
            {field[5], field[6]} = pair[2];
            {field[7], field[8]} = pair[3];
            {field[9], field[10]} = pair[4];
            {field[11], field[12]} = pair[5];
            {field[13], field[14]} = pair[6];
            {field[15], line_end[0]} = last_field[0];
`endif
            whole[0] = line_length[0] == 49 && between[0] && line_end[0] == {TOKEN_BLANK, 8'h0A};
`ifdef VERILATOR
            whole[0] = whole[0] && (text & BLANKS_MASK) == BLANKS &&
                       (token_byte[field[0]] & token_byte[field[1]] & token_byte[field[2]] & token_byte[field[3]] &
                        token_byte[field[4]] & token_byte[field[5]] & token_byte[field[6]] & token_byte[field[7]] &
                        token_byte[field[8]] & token_byte[field[9]] & token_byte[field[10]] & token_byte[field[11]] &
                        token_byte[field[12]] & token_byte[field[13]] & token_byte[field[14]] &
                        token_byte[field[15]]) >> 8 == 1;
`endif
                if (whole[0]) begin
                    if (BIG_ENDIAN == 0) begin
                        quad[0] = {token_byte[field[3]][7:0], token_byte[field[2]][7:0],
                                   token_byte[field[1]][7:0], token_byte[field[0]][7:0]};
                        quad[1] = {token_byte[field[7]][7:0], token_byte[field[6]][7:0],
                                   token_byte[field[5]][7:0], token_byte[field[4]][7:0]};
                        quad[2] = {token_byte[field[11]][7:0], token_byte[field[10]][7:0],
                                   token_byte[field[9]][7:0], token_byte[field[8]][7:0]};
                        quad[3] = {token_byte[field[15]][7:0], token_byte[field[14]][7:0],
                                   token_byte[field[13]][7:0], token_byte[field[12]][7:0]};
                    end else begin
                        quad[0] = {token_byte[field[0]][7:0], token_byte[field[1]][7:0],
                                   token_byte[field[2]][7:0], token_byte[field[3]][7:0]};
                        quad[1] = {token_byte[field[4]][7:0], token_byte[field[5]][7:0],
                                   token_byte[field[6]][7:0], token_byte[field[7]][7:0]};
                        quad[2] = {token_byte[field[8]][7:0], token_byte[field[9]][7:0],
                                   token_byte[field[10]][7:0], token_byte[field[11]][7:0]};
                        quad[3] = {token_byte[field[12]][7:0], token_byte[field[13]][7:0],
                                   token_byte[field[14]][7:0], token_byte[field[15]][7:0]};
                    end
`ifndef VERILATOR
                    whole[0] = ^(quad[0] + quad[1] + quad[2] + quad[3]) !== 1'bx;
`endif
                end
            if (whole[0]) begin
                if (lines_left[0] != 0) begin
                    // The line's words, here rather than in a task, whose call costs Icarus
                    // a few percent more; only the branch of the memory's width is taken.
                    /* verilator lint_off WIDTH */
                    if (BYTES_PER_WORD == 1 && BIG_ENDIAN != 0) begin
                        mem[first[0]] = quad[0][31:24];
                        mem[first[0]+1] = quad[0][23:16];
                        mem[first[0]+2] = quad[0][15:8];
                        mem[first[0]+3] = quad[0][7:0];
                        mem[first[0]+4] = quad[1][31:24];
                        mem[first[0]+5] = quad[1][23:16];
                        mem[first[0]+6] = quad[1][15:8];
                        mem[first[0]+7] = quad[1][7:0];
                        mem[first[0]+8] = quad[2][31:24];
                        mem[first[0]+9] = quad[2][23:16];
                        mem[first[0]+10] = quad[2][15:8];
                        mem[first[0]+11] = quad[2][7:0];
                        mem[first[0]+12] = quad[3][31:24];
                        mem[first[0]+13] = quad[3][23:16];
                        mem[first[0]+14] = quad[3][15:8];
                        mem[first[0]+15] = quad[3][7:0];
                    end else if (BYTES_PER_WORD == 1) begin
                        mem[first[0]] = quad[0][7:0];
                        mem[first[0]+1] = quad[0][15:8];
                        mem[first[0]+2] = quad[0][23:16];
                        mem[first[0]+3] = quad[0][31:24];
                        mem[first[0]+4] = quad[1][7:0];
                        mem[first[0]+5] = quad[1][15:8];
                        mem[first[0]+6] = quad[1][23:16];
                        mem[first[0]+7] = quad[1][31:24];
                        mem[first[0]+8] = quad[2][7:0];
                        mem[first[0]+9] = quad[2][15:8];
                        mem[first[0]+10] = quad[2][23:16];
                        mem[first[0]+11] = quad[2][31:24];
                        mem[first[0]+12] = quad[3][7:0];
                        mem[first[0]+13] = quad[3][15:8];
                        mem[first[0]+14] = quad[3][23:16];
                        mem[first[0]+15] = quad[3][31:24];
                    end else if (BYTES_PER_WORD == 2 && BIG_ENDIAN != 0) begin
                        mem[first[0]] = quad[0][31:16];
                        mem[first[0]+1] = quad[0][15:0];
                        mem[first[0]+2] = quad[1][31:16];
                        mem[first[0]+3] = quad[1][15:0];
                        mem[first[0]+4] = quad[2][31:16];
                        mem[first[0]+5] = quad[2][15:0];
                        mem[first[0]+6] = quad[3][31:16];
                        mem[first[0]+7] = quad[3][15:0];
                    end else if (BYTES_PER_WORD == 2) begin
                        mem[first[0]] = quad[0][15:0];
                        mem[first[0]+1] = quad[0][31:16];
                        mem[first[0]+2] = quad[1][15:0];
                        mem[first[0]+3] = quad[1][31:16];
                        mem[first[0]+4] = quad[2][15:0];
                        mem[first[0]+5] = quad[2][31:16];
                        mem[first[0]+6] = quad[3][15:0];
                        mem[first[0]+7] = quad[3][31:16];
                    end else if (BYTES_PER_WORD == 4) begin
                        mem[first[0]] = quad[0];
                        mem[first[0]+1] = quad[1];
                        mem[first[0]+2] = quad[2];
                        mem[first[0]+3] = quad[3];
                    end else if (BIG_ENDIAN != 0) begin
                        mem[first[0]] = {quad[0], quad[1]};
                        mem[first[0]+1] = {quad[2], quad[3]};
                    end else begin
                        mem[first[0]] = {quad[1], quad[0]};
                        mem[first[0]+1] = {quad[3], quad[2]};
                    end
                    first[0] = first[0] + (16 >> LANE_BITS);
                    /* verilator lint_on WIDTH */
                    lines_left[0] = lines_left[0] - 1;
                end else begin
                    catch_up;
                    for (n = 0; n < 16 && failure == LOADED; n = n + 1)
                        store_byte(address + n, quad[n / 4][8 * (BIG_ENDIAN != 0 ? 3 - n % 4 : n % 4) +: 8]);
                    address = address + 32'd16;
                    start_at(address);
                    reading[0] = failure == LOADED;
                    position = position + 64'd49;
                end
            end else begin
                catch_up;
                got = line_length[0];
                for (p = 0; p < got && failure == LOADED; p = p + 1)
                    take(text[8 * (got - 1 - p) +: 8], position + wide(p));
                position = position + wide(got);
                if (failure != LOADED) begin
                    reading[0] = 0;
                end else if (got == 0 || got < 49 && $ftell(file) != position[31:0]) begin
                    // The end of the file ends the last token or address as
                    // a blank would; a NUL byte, or a file that can't be
                    // read on, is a byte of no image there.
                    take($ftell(file) == position[31:0] && $feof(file) != 0 ? " " : 8'h00, position);
                    reading[0] = 0;
                end
                start_at(address);
                between[0] = state == BETWEEN;
            end
        end
        if (file != 0)
            $fclose(file);
`endif
        case (failure)
            CANNOT_OPEN:
                if (IMAGE_PLUSARG == "")
                    $fatal(1, "hexloom_memory: cannot open the image %0s", image);
                else if (named_by_plusarg)
                    $fatal(1, "hexloom_memory: cannot open the image %0s, named by +%0s=", image, IMAGE_PLUSARG);
                else
                    $fatal(1, "hexloom_memory: cannot open the image %0s: no plusarg +%0s=path names another",
                           image, IMAGE_PLUSARG);
            OUTSIDE:
                $fatal(1, "hexloom_memory: %0s sets address %h, outside the memory %h to %h", image,
                       failed_at[31:0], BASE, END[31:0] - 32'd1);
            TOO_WIDE:
                $fatal(1, "hexloom_memory: %0s is no hexloom image: its token for address %h has more than two digits",
                       image, failed_at[31:0]);
            NO_IMAGE:
                $fatal(1, "hexloom_memory: %0s is no hexloom image: it can't be read past byte %0d", image,
                       failed_at);
            COMMENT:
                $fatal(1, "hexloom_memory: %0s is no hexloom image: a comment starts at byte %0d", image, failed_at);
            NO_ADDRESS:
                $fatal(1, "hexloom_memory: %0s is no hexloom image: the @ at byte %0d has no address right after it",
                       image, failed_at);
            LONG_ADDRESS:
                $fatal(1, "hexloom_memory: %0s is no hexloom image: the address at byte %0d has more than eight digits",
                       image, failed_at);
            default: ;
        endcase
    end

    // The word as the port gives it.
`ifdef VERILATOR
    wire [WIDTH-1:0] word = mem[read_address];
`else
    function [WIDTH-1:0] filled(input [WIDTH-1:0] value);
        integer k;
        begin
            for (k = 0; k < BYTES_PER_WORD; k = k + 1)
                filled[8*k +: 8] = ^value[8*k +: 8] === 1'bx ? FILL : value[8*k +: 8];
        end
    endfunction
    wire [WIDTH-1:0] word = filled(mem[read_address]);
`endif
    function in_memory(input [ADDRESS_BITS-1:0] index);
        in_memory = {{(64 - ADDRESS_BITS){1'b0}}, index} < WORD_COUNT;
    endfunction
    assign word_read = in_memory(read_address) ? word : FILL_WORD;

    // Each index beyond the memory is reported once.
    localparam [63:0] INDEXES = 64'd1 << ADDRESS_BITS;
    localparam [63:0] BEYOND = INDEXES > WORD_COUNT ? INDEXES - WORD_COUNT : 64'd1;
    localparam REPORT_BITS = BEYOND > 1 ? $clog2(BEYOND) : 1;
    reg reported [0:(1 << REPORT_BITS) - 1];
    /* verilator lint_off UNUSEDSIGNAL */
    task beyond(input [ADDRESS_BITS-1:0] index, input [8*5-1:0] what);
        reg [63:0] past;
        begin
            past = {{(64 - ADDRESS_BITS){1'b0}}, index} - WORD_COUNT;
            if (!in_memory(index) && reported[past[REPORT_BITS-1:0]] !== 1'b1) begin
                reported[past[REPORT_BITS-1:0]] <= 1'b1;
                $error("hexloom_memory: %0s at word index %0d, beyond the %0d words of the memory", what, index,
                       WORDS);
            end
        end
    endtask
    /* verilator lint_on UNUSEDSIGNAL */

    integer k;
    always @(posedge clk) begin
        read_register <= word_read;
        if (READ_LATENCY == 1)
            beyond(read_address, "read");
        if (write_bytes != 0) begin
            if (in_memory(write_address))
                for (k = 0; k < BYTES_PER_WORD; k = k + 1)
                    if (write_bytes[k])
                        mem[write_address][8*k +: 8] <= write_data[8*k +: 8];
            beyond(write_address, "write");
        end
    end
    if (READ_LATENCY == 0) begin : combinational
        always @(read_address)
            beyond(read_address, "read");
    end

`else
    // Synthesis: an array of the memory's words, which $readmemh loads from
    // the word file, and ports that take their lanes in the order BIG_ENDIAN
    // gives. A parameter that can't make such a memory names itself in the
    // module that synthesis then fails to find. The word file's path is as
    // wide as the longer of the paths it may be.
    localparam PATH_BITS = $bits(WORD_FILE) > $bits(IMAGE) + 48 ? $bits(WORD_FILE) : $bits(IMAGE) + 48;
    /* verilator lint_off WIDTH */ // a text parameter is as wide as its text
    localparam [PATH_BITS-1:0] IMAGE_PATH = IMAGE;
    localparam [PATH_BITS-1:0] WORD_PATH = WORD_FILE != "" ? WORD_FILE :
        IMAGE_PATH[31:0] == ".hex" ? IMAGE_PATH >> 32 << 48 | ".words" : IMAGE_PATH << 48 | ".words";
    /* verilator lint_on WIDTH */
    localparam WIDTH_REFUSED = BYTES_PER_WORD != 1 && BYTES_PER_WORD != 2 && BYTES_PER_WORD != 4 &&
                               BYTES_PER_WORD != 8;
    localparam WORDS_REFUSED = WORDS < 1;
    localparam SIZE_REFUSED = END > 64'h100000000;
    localparam BASE_REFUSED = !WIDTH_REFUSED && BASE % BYTES_PER_WORD != 0;
    localparam LATENCY_REFUSED = READ_LATENCY != 0 && READ_LATENCY != 1;
    if (WIDTH_REFUSED) begin : refused
        hexloom_memory_BYTES_PER_WORD_must_be_1_2_4_or_8 refused();
    end
    if (WORDS_REFUSED) begin : refused_words
        hexloom_memory_WORDS_must_be_at_least_1 refused();
    end
    if (SIZE_REFUSED) begin : refused_size
        hexloom_memory_BASE_plus_the_memory_size_runs_past_the_32_bit_addresses refused();
    end
    if (BASE_REFUSED) begin : refused_base
        hexloom_memory_BASE_must_be_a_multiple_of_BYTES_PER_WORD refused();
    end
    if (LATENCY_REFUSED) begin : refused_latency
        hexloom_memory_READ_LATENCY_must_be_0_or_1 refused();
    end

    if (!WIDTH_REFUSED && !WORDS_REFUSED && !SIZE_REFUSED && !BASE_REFUSED && !LATENCY_REFUSED) begin : storage
        (* no_rw_check *) reg [WIDTH-1:0] words [0:WORDS-1];
        initial $readmemh(WORD_PATH, words);

        genvar g;
        for (g = 0; g < BYTES_PER_WORD; g = g + 1) begin : lanes
            assign word_read[8*lane(g) +: 8] = words[read_address][8*g +: 8];
        end
        integer k;
        always @(posedge clk)
            for (k = 0; k < BYTES_PER_WORD; k = k + 1)
                if (write_bytes[lane(k)])
                    words[write_address][8*k +: 8] <= write_data[8*lane(k) +: 8];
        always @(posedge clk)
            read_register <= word_read;
    end
`endif
endmodule
`resetall
