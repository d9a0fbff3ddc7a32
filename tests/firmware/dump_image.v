// Loads an image into a byte-wide memory over FIRST to LAST with $readmemh, as
// a testbench does, and prints "ADDRESS VALUE" for the bytes it then holds.
//   in Icarus:    iverilog -g2005 -P dump_image.FIRST=32'h... -P dump_image.LAST=32'h... dump_image.v
//   in Verilator: verilator --binary -GFIRST=32'h... -GLAST=32'h... dump_image.v
// A fixed array is printed whole, twice: once filled with 00 before loading,
// once with FF. A byte that the image sets reads the same both times, an unset
// one 00 and then FF, in a two-state simulator as in a four-state one.
// With SPARSE defined (+define+SPARSE, for Verilator, whose fixed arrays can't
// be indexed at 2^31 and above) the memory is a sparse array, which holds
// exactly the bytes the image names; each is printed once, and a byte outside
// FIRST to LAST is an error.
module dump_image;
    parameter [31:0] FIRST = 0;
    parameter [31:0] LAST = 255;

    reg [8*4096-1:0] image;
`ifdef SPARSE
    bit [7:0] mem [bit [31:0]];
`else
    reg [7:0] mem [FIRST:LAST];
    reg [32:0] address;
    integer pass;
`endif

    initial begin
        if (!$value$plusargs("image=%s", image)) begin
            $display("ERROR: no +image=PATH given");
            $finish;
        end
`ifdef SPARSE
        $readmemh(image, mem);
        foreach (mem[at]) begin
            if (at < FIRST || at > LAST)
                $display("ERROR: a byte outside the memory, at %h", at);
            $display("%h %h", at, mem[at]);
        end
`else
        for (pass = 0; pass < 2; pass = pass + 1) begin
            for (address = {1'b0, FIRST}; address <= {1'b0, LAST}; address = address + 1)
                mem[address[31:0]] = pass == 0 ? 8'h00 : 8'hFF;
            $readmemh(image, mem);
            for (address = {1'b0, FIRST}; address <= {1'b0, LAST}; address = address + 1)
                $display("%h %h", address[31:0], mem[address[31:0]]);
        end
`endif
        $finish;
    end
endmodule
