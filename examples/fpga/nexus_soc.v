// The SoC on Nexus, clocked by the internal oscillator (450 MHz / 24).
`timescale 1ns / 1ps
module nexus_soc #(
    parameter [31:0] BASE = 32'h00000000,
    parameter WORDS = 512
) (
    output wire [7:0] result,
    output wire done
);
    wire clk;
    OSC_CORE #(.HF_CLK_DIV("24")) oscillator (.HFOUTEN(1'b1), .HFCLKOUT(clk));
    soc #(.BASE(BASE), .WORDS(WORDS)) soc (.clk(clk), .result(result), .done(done));
endmodule
