// Reads every word of the memory through its port and compares it with the
// bytes a plain byte-wide memory loads from the same image. The image is
// firmware.hex, or the one +firmware= names.
`timescale 1ns / 1ps
module memory_tb;
    localparam WORDS = 512;
    reg clk = 1'b0;
    reg [8:0] address = 9'd0;
    wire [31:0] word;
    reg [7:0] bytes [0:4*WORDS-1];
    reg [1023:0] image;
    reg [31:0] expected;
    integer i, k;

    hexloom_memory #(
        .IMAGE("firmware.hex"), .IMAGE_PLUSARG("firmware"), .BASE(32'h00000000), .WORDS(WORDS)
    ) memory (
        .clk(clk),
        .read_address(address), .read_data(word),
        .write_bytes(4'b0000), .write_address(9'd0), .write_data(32'd0)
    );

    always #5 clk <= !clk;

    initial begin
        if (!$value$plusargs("firmware=%s", image))
            image = "firmware.hex";
        $readmemh(image, bytes);
        for (i = 0; i < WORDS; i = i + 1) begin
            address = i[8:0];
            @(posedge clk) #1;
            for (k = 0; k < 4; k = k + 1)   // a byte the image does not set reads as FILL
                expected[8*k +: 8] = ^bytes[4*i + k] === 1'bx ? 8'h00 : bytes[4*i + k];
            if (word !== expected)
                $fatal(1, "word %0d is %h, not %h", i, word, expected);
        end
        $display("memory_tb: all %0d words match the image", WORDS);
        $finish;
    end
endmodule
