// The design synthesised: 512 words of 32 bits preloaded with firmware.hex,
// read at the address given, one clock later.
`timescale 1ns / 1ps
module memory_top (
    input wire clk,
    input wire [8:0] address,
    output wire [31:0] word
);
    hexloom_memory #(
        .IMAGE("firmware.hex"), .BASE(32'h00000000), .WORDS(512), .BYTES_PER_WORD(4)
    ) memory (
        .clk(clk),
        .read_address(address), .read_data(word),
        .write_bytes(4'b0000), .write_address(9'd0), .write_data(32'd0)
    );
endmodule
