// A word-wide memory preloaded from a hexloom image.
//
// hexloom writes one byte per address, at the byte addresses the firmware is
// linked for. This module reads such an image with $readmemh into byte-wide
// staging storage that covers exactly its own addresses, BASE to
// BASE + WORDS * BYTES_PER_WORD - 1, and assembles the words from it, so an
// image byte outside the memory is refused as the simulator refuses it, never
// wrapped into another word. Bytes the image does not set read as FILL.
//
//   hexloom_memory #(
//       .IMAGE("firmware.hex"), .BASE(32'h80000000), .WORDS(16384),
//       .BYTES_PER_WORD(4), .BIG_ENDIAN(0), .FILL(8'h00)
//   ) imem (
//       .clk(clk),
//       .read_address(pc[15:2]), .read_data(instruction),
//       .write_bytes(4'b0000), .write_address(14'd0), .write_data(32'd0)
//   );
//
// Word i holds the bytes at BASE + i * BYTES_PER_WORD onwards: the byte at
// the lowest address is the least significant one, or with BIG_ENDIAN = 1 the
// most significant one. Reads and writes take effect at the rising clock edge;
// write_bytes[k] writes byte lane k (bits 8k+7 to 8k) of write_data. A
// testbench may look at or set the words directly as mem[i].
//
// Plain Verilog-2005 for Icarus Verilog and other simulators. Verilator 5 can't
// index a fixed-size array at 2^31 and above, so under Verilator the staging
// bytes live in a sparse array instead, and a byte outside the memory is
// refused with $fatal.
module hexloom_memory #(
    parameter IMAGE = "firmware.hex",
    parameter [31:0] BASE = 32'h00000000,
    parameter WORDS = 1024,
    parameter BYTES_PER_WORD = 4,   // 1, 2, 4 or 8
    parameter BIG_ENDIAN = 0,
    parameter [7:0] FILL = 8'h00,
    parameter ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1
) (
    input wire clk,
    input wire [ADDRESS_BITS-1:0] read_address,
    output reg [8*BYTES_PER_WORD-1:0] read_data,
    input wire [BYTES_PER_WORD-1:0] write_bytes,
    input wire [ADDRESS_BITS-1:0] write_address,
    input wire [8*BYTES_PER_WORD-1:0] write_data
);
    localparam [32:0] BYTES = WORDS * BYTES_PER_WORD;
    localparam [32:0] LAST = {1'b0, BASE} + BYTES - 33'd1;

    reg [8*BYTES_PER_WORD-1:0] mem [0:WORDS-1];

`ifdef VERILATOR
    bit [7:0] staging [bit [31:0]];
`else
    reg [7:0] staging [BASE:LAST[31:0]];
`endif

    // The lane of a word that holds its k-th byte in address order.
    function integer lane(input integer k);
        lane = BIG_ENDIAN != 0 ? BYTES_PER_WORD - 1 - k : k;
    endfunction

    integer word, k;
    reg [31:0] byte_address;
`ifndef VERILATOR
    reg [32:0] fill_address;
`endif

    initial begin
        if (BYTES_PER_WORD != 1 && BYTES_PER_WORD != 2 && BYTES_PER_WORD != 4 && BYTES_PER_WORD != 8)
            $fatal(1, "hexloom_memory: BYTES_PER_WORD is %0d, not 1, 2, 4 or 8", BYTES_PER_WORD);
`ifndef VERILATOR
        for (fill_address = {1'b0, BASE}; fill_address <= LAST; fill_address = fill_address + 33'd1)
            staging[fill_address[31:0]] = FILL;
`endif
        $readmemh(IMAGE, staging);
`ifdef VERILATOR
        foreach (staging[at])
            if ({1'b0, at} - {1'b0, BASE} >= BYTES) // below BASE wraps past BYTES too
                $fatal(1, "hexloom_memory: %s sets address %h, outside the memory %h to %h", IMAGE, at, BASE,
                       LAST[31:0]);
`endif
        for (word = 0; word < WORDS; word = word + 1)
            for (k = 0; k < BYTES_PER_WORD; k = k + 1) begin
                byte_address = BASE + word * BYTES_PER_WORD + k;
`ifdef VERILATOR
                mem[word][8*lane(k) +: 8] = staging.exists(byte_address) != 0 ? staging[byte_address] : FILL;
`else
                mem[word][8*lane(k) +: 8] = staging[byte_address];
`endif
            end
    end

    integer lane_index;
    always @(posedge clk) begin
        read_data <= mem[read_address];
        for (lane_index = 0; lane_index < BYTES_PER_WORD; lane_index = lane_index + 1)
            if (write_bytes[lane_index])
                mem[write_address][8*lane_index +: 8] <= write_data[8*lane_index +: 8];
    end
endmodule
