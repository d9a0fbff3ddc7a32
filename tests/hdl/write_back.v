`timescale 1ns / 1ps
// Exercises a synthesised memory, the netlist's module "top" with
// hexloom_memory's ports and READ_LATENCY 1, against the bytes its image was
// made of: EXPECTED holds them from address 0, one per address. It reads
// every word and checks it, then writes every word with a changing set of
// byte lanes, reading another word between each write and the read of the
// word written, and reads every word again. It prints each wrong word, then
// "checked N words, M wrong".
module write_back;
    parameter EXPECTED = "expected.hex";
    parameter WORDS = 512;
    parameter BYTES_PER_WORD = 4;
    parameter BIG_ENDIAN = 0;
    localparam ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1;
    localparam WIDTH = 8 * BYTES_PER_WORD;

    reg clk = 1'b0;
    reg [ADDRESS_BITS-1:0] read_address = 0;
    wire [WIDTH-1:0] read_data;
    reg [BYTES_PER_WORD-1:0] write_bytes = 0;
    reg [ADDRESS_BITS-1:0] write_address = 0;
    reg [WIDTH-1:0] write_data = 0;

    top netlist (
        .clk(clk), .read_address(read_address), .read_data(read_data),
        .write_bytes(write_bytes), .write_address(write_address), .write_data(write_data)
    );

    reg [7:0] bytes [0:WORDS*BYTES_PER_WORD-1];
    reg [WIDTH-1:0] model [0:WORDS-1]; // what each word must hold
    integer i, k, checked = 0, wrong = 0;
    initial begin
        $readmemh(EXPECTED, bytes);
        for (i = 0; i < WORDS; i = i + 1)
            for (k = 0; k < BYTES_PER_WORD; k = k + 1)
                model[i][8*(BIG_ENDIAN != 0 ? BYTES_PER_WORD - 1 - k : k) +: 8] = bytes[i*BYTES_PER_WORD + k];
    end

    task tick;
        begin
            #1 clk = 1'b1;
            #1 clk = 1'b0;
        end
    endtask

    // A word read agrees with the model in every byte the model knows.
    function agrees(input [WIDTH-1:0] word, input [WIDTH-1:0] expected);
        integer j;
        begin
            agrees = 1;
            for (j = 0; j < WIDTH; j = j + 8)
                if (^expected[j +: 8] !== 1'bx && word[j +: 8] !== expected[j +: 8])
                    agrees = 0;
        end
    endfunction

    // Reads a word, one clock after its address, and checks it.
    task check(input integer index);
        begin
            read_address = index;
            tick;
            checked = checked + 1;
            if (!agrees(read_data, model[index])) begin
                wrong = wrong + 1;
                $display("word %0d: %h, not %h", index, read_data, model[index]);
            end
        end
    endtask

    // Each write sets a different set of lanes, and a different value in
    // each lane, from the word's index.
    task write(input integer index);
        reg [31:0] seed;
        begin
            seed = index * 32'h9E3779B1 + 32'h7F4A7C15;
            write_address = index;
            write_bytes = seed[31:24] ^ index[7:0];
            for (k = 0; k < BYTES_PER_WORD; k = k + 1) begin
                write_data[8*k +: 8] = seed[7:0] ^ (8'h3B * k[7:0]);
                if (write_bytes[k])
                    model[index][8*k +: 8] = write_data[8*k +: 8];
            end
            tick;
            write_bytes = 0;
        end
    endtask

    initial begin
        #1;
        for (i = 0; i < WORDS; i = i + 1)
            check(i);
        // Word i is written, then word i - 1 is read, then word i: a read
        // straight after a write could be answered by bypass logic alone.
        for (i = 0; i < WORDS; i = i + 1) begin
            write(i);
            check(i > 0 ? i - 1 : WORDS - 1);
            check(i);
        end
        for (i = 0; i < WORDS; i = i + 1)
            check(i);
        $display("checked %0d words, %0d wrong", checked, wrong);
        $finish;
    end
endmodule
