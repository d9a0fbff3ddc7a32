// Reads every byte of memory_only's netlist (icebox_vlog's module chip), a
// word after another, and prints them in address order as `$readmemh` words:
// byte k of word i is the byte at BASE + i * BYTES_PER_WORD + k.
`timescale 1ns / 1ps
module read_memory;
    parameter WORDS = 256;
    parameter BYTES_PER_WORD = 4;
    parameter BIG_ENDIAN = 0;
    reg clk = 1'b0;
    reg [7:0] address = 8'd0;
    reg [2:0] lane = 3'd0;
    wire [7:0] data;
    chip chip(.clk(clk), .\address[0] (address[0]), .\address[1] (address[1]), .\address[2] (address[2]),
        .\address[3] (address[3]), .\address[4] (address[4]), .\address[5] (address[5]),
        .\address[6] (address[6]), .\address[7] (address[7]), .\lane[0] (lane[0]), .\lane[1] (lane[1]),
        .\lane[2] (lane[2]), .\data[0] (data[0]), .\data[1] (data[1]), .\data[2] (data[2]),
        .\data[3] (data[3]), .\data[4] (data[4]), .\data[5] (data[5]), .\data[6] (data[6]),
        .\data[7] (data[7]));
    integer i, k;
    initial begin
        for (i = 0; i < WORDS; i = i + 1) begin
            address = i;
            #5 clk = 1'b1;
            #5 clk = 1'b0;
            for (k = 0; k < BYTES_PER_WORD; k = k + 1) begin
                lane = BIG_ENDIAN ? BYTES_PER_WORD - 1 - k : k;
                #1 $write("%h%s", data, k == BYTES_PER_WORD - 1 ? "\n" : " ");
            end
        end
        $finish;
    end
endmodule
