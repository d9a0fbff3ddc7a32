// A memory alone, preloaded from placeholder.hex in the directory yosys runs
// in (with HAND_WRITTEN_MEMORY defined, a reg array from placeholder.words),
// whose words a netlist simulation reads back a byte at a time: `address`
// picks the word (one clock later, as block RAM), `lane` its byte.
`timescale 1ns / 1ps
module memory_only #(
    parameter [31:0] BASE = 32'h00000000,
    parameter WORDS = 256,
    parameter BYTES_PER_WORD = 4,
    parameter BIG_ENDIAN = 0,
    parameter READ_LATENCY = 1
) (
    input wire clk,
    input wire [7:0] address,
    input wire [2:0] lane,
    output wire [7:0] data
);
    wire [8*BYTES_PER_WORD-1:0] word;
`ifdef HAND_WRITTEN_MEMORY
    // A plain array loaded from placeholder.words instead, for a yosys that
    // loads no image into the module at BASE.
    reg [8*BYTES_PER_WORD-1:0] words [0:WORDS-1];
    initial $readmemh("placeholder.words", words);
    reg [8*BYTES_PER_WORD-1:0] read_word;
    always @(posedge clk)
        read_word <= words[address];
    assign word = read_word;
`else
    hexloom_memory #(
        .IMAGE("placeholder.hex"), .BASE(BASE), .WORDS(WORDS), .BYTES_PER_WORD(BYTES_PER_WORD),
        .BIG_ENDIAN(BIG_ENDIAN), .READ_LATENCY(READ_LATENCY)
    ) memory (
        .clk(clk), .read_address(address), .read_data(word), .write_bytes({BYTES_PER_WORD{1'b0}}),
        .write_address(8'd0), .write_data({8*BYTES_PER_WORD{1'b0}})
    );
`endif
    wire [63:0] wide = {{(64 - 8 * BYTES_PER_WORD){1'b0}}, word};
    assign data = wide[8*lane +: 8];
endmodule
