`timescale 1ns / 1ps
// Reads every word of a hexloom_memory through its read port and prints
// "INDEX VALUE" for each: with READ_LATENCY 1 one clock after its address,
// with 0 before any clock edge. Then it writes word 0 through the write port,
// a different byte in every lane (lane k: C0 + k), first in the even lanes
// only, then (D0 + k) in all of them, and prints the word after each write as
// "written VALUE". With BEYOND set it last reads index WORDS twice and
// WORDS + 1 once, each of which the memory must report once.
module read_words;
    parameter IMAGE = "firmware.hex";
    parameter IMAGE_PLUSARG = "";
    parameter [31:0] BASE = 0;
    parameter WORDS = 16;
    parameter BYTES_PER_WORD = 4;
    parameter BIG_ENDIAN = 0;
    parameter [7:0] FILL = 8'hA5;
    parameter IGNORE_OUTSIDE = 0;
    parameter READ_LATENCY = 1;
    parameter BEYOND = 0;
    localparam ADDRESS_BITS = WORDS > 1 ? $clog2(WORDS) : 1;
    localparam [31:0] WORD_COUNT = WORDS;

    reg clk = 1'b0;
    reg [ADDRESS_BITS-1:0] read_address = 0;
    wire [8*BYTES_PER_WORD-1:0] read_data;
    reg [BYTES_PER_WORD-1:0] write_bytes = 0;
    reg [8*BYTES_PER_WORD-1:0] write_data = 0;

    hexloom_memory #(
        .IMAGE(IMAGE), .BASE(BASE), .WORDS(WORDS), .BYTES_PER_WORD(BYTES_PER_WORD),
        .BIG_ENDIAN(BIG_ENDIAN), .FILL(FILL), .IGNORE_OUTSIDE(IGNORE_OUTSIDE), .IMAGE_PLUSARG(IMAGE_PLUSARG),
        .READ_LATENCY(READ_LATENCY)
    ) memory (
        .clk(clk),
        .read_address(read_address), .read_data(read_data),
        .write_bytes(write_bytes), .write_address({ADDRESS_BITS{1'b0}}), .write_data(write_data)
    );

    task tick;
        begin
            #1 clk = 1'b1;
            #1 clk = 1'b0;
        end
    endtask

    // The word at an index, as the port gives it at its latency.
    task read(input [ADDRESS_BITS-1:0] index);
        begin
            read_address = index;
            if (READ_LATENCY == 0)
                #1;
            else
                tick;
        end
    endtask

    task write(input [BYTES_PER_WORD-1:0] lanes, input [7:0] first);
        integer lane;
        begin
            for (lane = 0; lane < BYTES_PER_WORD; lane = lane + 1)
                write_data[8*lane +: 8] = first + lane[7:0];
            write_bytes = lanes;
            tick;
            write_bytes = 0;
            read(0);
            $display("written %h", read_data);
        end
    endtask

    integer index;
    reg [BYTES_PER_WORD-1:0] even_lanes;
    initial begin
        for (index = 0; index < WORDS; index = index + 1) begin
            read(index[ADDRESS_BITS-1:0]);
            $display("%0d %h", index, read_data);
        end
        for (index = 0; index < BYTES_PER_WORD; index = index + 1)
            even_lanes[index] = index % 2 == 0;
        write(even_lanes, 8'hC0);
        write({BYTES_PER_WORD{1'b1}}, 8'hD0);
        if (BEYOND != 0) begin
            read(WORD_COUNT[ADDRESS_BITS-1:0]);
            read(WORD_COUNT[ADDRESS_BITS-1:0]);
            read(WORD_COUNT[ADDRESS_BITS-1:0] + 1'b1);
        end
        $finish;
    end
endmodule
