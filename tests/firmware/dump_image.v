// Loads an image into a byte-wide memory with $readmemh and prints every
// address of the memory with what it holds ("xx" where nothing was loaded).
//   iverilog -P dump_image.FIRST=... -P dump_image.LAST=... dump_image.v
//   vvp a.out +image=firmware.hex
module dump_image;
    parameter FIRST = 0;
    parameter LAST = 255;

    reg [7:0] mem [FIRST:LAST];
    reg [8*4096-1:0] image;
    integer address;

    initial begin
        if (!$value$plusargs("image=%s", image)) begin
            $display("ERROR: no +image=PATH given");
            $finish;
        end
        $readmemh(image, mem);
        for (address = FIRST; address <= LAST; address = address + 1)
            $display("%h %h", address, mem[address]);
        $finish;
    end
endmodule
