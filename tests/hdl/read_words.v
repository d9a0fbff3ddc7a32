// Reads every word of a hexloom_memory through its read port, one a clock
// cycle, and prints "INDEX VALUE" for each; then writes one byte lane of
// word 0 through the write port and prints the word as "written VALUE".
module read_words;
    parameter IMAGE = "firmware.hex";
    parameter [31:0] BASE = 0;
    parameter WORDS = 16;
    parameter BYTES_PER_WORD = 4;
    parameter BIG_ENDIAN = 0;
    parameter [7:0] FILL = 8'hA5;
    localparam ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1;

    reg clk = 1'b0;
    reg [ADDRESS_BITS-1:0] read_address = 0;
    wire [8*BYTES_PER_WORD-1:0] read_data;
    reg [BYTES_PER_WORD-1:0] write_bytes = 0;
    reg [8*BYTES_PER_WORD-1:0] write_data = 0;

    hexloom_memory #(
        .IMAGE(IMAGE), .BASE(BASE), .WORDS(WORDS), .BYTES_PER_WORD(BYTES_PER_WORD),
        .BIG_ENDIAN(BIG_ENDIAN), .FILL(FILL)
    ) memory (
        .clk(clk),
        .read_address(read_address), .read_data(read_data),
        .write_bytes(write_bytes), .write_address({ADDRESS_BITS{1'b0}}), .write_data(write_data)
    );

    integer index;
    initial begin
        for (index = 0; index < WORDS; index = index + 1) begin
            read_address = index[ADDRESS_BITS-1:0];
            #1 clk = 1'b1;
            #1 clk = 1'b0;
            $display("%0d %h", index, read_data);
        end
        // Lane 0 of word 0 becomes 5A; the other lanes keep what they held.
        write_bytes[0] = 1'b1;
        write_data = {(BYTES_PER_WORD){8'h5A}};
        read_address = 0;
        #1 clk = 1'b1;
        #1 clk = 1'b0;
        write_bytes = 0;
        #1 clk = 1'b1;
        #1 clk = 1'b0;
        $display("written %h", read_data);
        $finish;
    end
endmodule
