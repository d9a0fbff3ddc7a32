// Runs the SoC's netlist (icebox_vlog's module chip) until its done goes
// high, and prints the firmware's result.
`timescale 1ns / 1ps
module run_soc;
    reg clk = 1'b0;
    wire done;
    wire [7:0] result;
    chip chip(.clk(clk), .done(done), .\result[0] (result[0]), .\result[1] (result[1]), .\result[2] (result[2]),
        .\result[3] (result[3]), .\result[4] (result[4]), .\result[5] (result[5]), .\result[6] (result[6]),
        .\result[7] (result[7]));
    integer cycles = 0;
    always #5 clk = !clk;
    always @(posedge clk) begin
        cycles = cycles + 1;
        if (done === 1'b1) begin
            $display("result %0d after %0d cycles", result, cycles);
            $finish;
        end
        if (cycles == 100000) begin
            $display("no result after %0d cycles", cycles);
            $finish;
        end
    end
endmodule
