`timescale 1ns / 100ps
// A design file as many cores are written: with a timescale of its own.
module timescaled_core (
    input wire clk,
    output reg toggled
);
    initial toggled = 1'b0;
    always @(posedge clk)
        toggled <= #1 !toggled;
endmodule
