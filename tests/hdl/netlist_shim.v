`timescale 1ns / 1ps
// Stands in for hexloom_memory in read_words.v when the memory is a netlist
// that synthesis made of it: the netlist's top module, "top", with the
// module's ports and the parameters fixed at synthesis, which these repeat.
module hexloom_memory #(
    parameter IMAGE = "",
    parameter [31:0] BASE = 0,
    parameter WORDS = 1,
    parameter BYTES_PER_WORD = 4,
    parameter BIG_ENDIAN = 0,
    parameter [7:0] FILL = 8'h00,
    parameter IGNORE_OUTSIDE = 0,
    parameter IMAGE_PLUSARG = "",
    parameter READ_LATENCY = 1,
    parameter ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1
) (
    input wire clk,
    input wire [ADDRESS_BITS-1:0] read_address,
    output wire [8*BYTES_PER_WORD-1:0] read_data,
    input wire [BYTES_PER_WORD-1:0] write_bytes,
    input wire [ADDRESS_BITS-1:0] write_address,
    input wire [8*BYTES_PER_WORD-1:0] write_data
);
    top netlist (
        .clk(clk), .read_address(read_address), .read_data(read_data),
        .write_bytes(write_bytes), .write_address(write_address), .write_data(write_data)
    );
endmodule
