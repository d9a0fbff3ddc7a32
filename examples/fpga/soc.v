// A PicoRV32 SoC: the core, one memory of WORDS 32-bit words at BASE for its
// code, data and stack, and a result port. The firmware's store to
// 0x10000000 puts its low byte on `result` and raises `done`.
//
// The memory is hexloom_memory, loaded from IMAGE, or with HAND_WRITTEN_MEMORY
// defined a plain `reg [31:0]` array loaded from WORD_FILE, to compare their
// cost.
`timescale 1ns / 1ps
module soc #(
    parameter IMAGE = "placeholder.hex",   // relative: from the directory yosys runs in
    parameter WORD_FILE = "placeholder.words", // the same words, for HAND_WRITTEN_MEMORY
    parameter [31:0] BASE = 32'h00000000,
    parameter WORDS = 512
) (
    input wire clk,
    output reg [7:0] result = 8'd0,
    output reg done = 1'b0
);
    localparam ADDRESS_BITS = $clog2(WORDS);
    localparam [31:0] RESULT_ADDRESS = 32'h10000000;

    // Held in reset for the first clocks after configuration.
    reg [3:0] starting = 4'd0;
    wire resetn = &starting;
    always @(posedge clk)
        if (!resetn)
            starting <= starting + 4'd1;

    wire mem_valid, mem_instr;
    reg mem_ready;
    wire [31:0] mem_addr, mem_wdata, mem_rdata;
    wire [3:0] mem_wstrb;
    picorv32 #(
        .PROGADDR_RESET(BASE), .STACKADDR(BASE + 4 * WORDS),
        .ENABLE_COUNTERS(0), .ENABLE_COUNTERS64(0), .CATCH_MISALIGN(0), .CATCH_ILLINSN(0),
        .TWO_STAGE_SHIFT(0)
    ) cpu (
        .clk(clk), .resetn(resetn), .trap(),
        .mem_valid(mem_valid), .mem_instr(mem_instr), .mem_ready(mem_ready), .mem_addr(mem_addr),
        .mem_wdata(mem_wdata), .mem_wstrb(mem_wstrb), .mem_rdata(mem_rdata),
        .mem_la_read(), .mem_la_write(), .mem_la_addr(), .mem_la_wdata(), .mem_la_wstrb(),
        .pcpi_valid(), .pcpi_insn(), .pcpi_rs1(), .pcpi_rs2(), .pcpi_wr(1'b0), .pcpi_rd(32'd0),
        .pcpi_wait(1'b0), .pcpi_ready(1'b0), .irq(32'd0), .eoi(),
        .trace_valid(), .trace_data()
    );

    // BASE is a multiple of the memory's size, so the word index is the
    // address's bits above the byte lanes.
    wire [31:0] offset = mem_addr - BASE;
    wire in_memory = offset < 4 * WORDS;
    wire [ADDRESS_BITS-1:0] word_index = offset[ADDRESS_BITS+1:2];
    wire [3:0] write_bytes = mem_valid && !mem_ready && in_memory ? mem_wstrb : 4'd0;

`ifdef HAND_WRITTEN_MEMORY
    reg [31:0] memory [0:WORDS-1];
    initial $readmemh(WORD_FILE, memory);
    reg [31:0] read_word;
    integer k;
    always @(posedge clk) begin
        read_word <= memory[word_index];
        for (k = 0; k < 4; k = k + 1)
            if (write_bytes[k])
                memory[word_index][8*k +: 8] <= mem_wdata[8*k +: 8];
    end
    assign mem_rdata = read_word;
`else
    hexloom_memory #(
        .IMAGE(IMAGE), .BASE(BASE), .WORDS(WORDS), .BYTES_PER_WORD(4), .BIG_ENDIAN(0)
    ) memory (
        .clk(clk), .read_address(word_index), .read_data(mem_rdata),
        .write_bytes(write_bytes), .write_address(word_index), .write_data(mem_wdata)
    );
`endif

    // Block RAM answers one clock after the address; so does the result port.
    always @(posedge clk) begin
        mem_ready <= mem_valid && !mem_ready;
        if (mem_valid && !mem_ready && mem_addr == RESULT_ADDRESS && mem_wstrb[0]) begin
            result <= mem_wdata[7:0];
            done <= 1'b1;
        end
    end
endmodule
