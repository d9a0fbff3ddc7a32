// 8 KiB of 32-bit words at 0x80000000, loaded with the image that
// +firmware= names (test_memory.py reads its words).
`timescale 1ns / 1ps
module memory_top (
    input wire clk,
    input wire [10:0] read_address,
    output wire [31:0] read_data
);
    hexloom_memory #(
        .IMAGE("firmware.hex"), .IMAGE_PLUSARG("firmware"), .BASE(32'h80000000), .WORDS(2048)
    ) memory (
        .clk(clk),
        .read_address(read_address), .read_data(read_data),
        .write_bytes(4'b0000), .write_address(11'd0), .write_data(32'd0)
    );
endmodule
