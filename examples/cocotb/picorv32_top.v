// PicoRV32 running from 8 KiB of memory at 0x80000000, loaded with the image
// that +firmware= names. A word stored at 0x10000000 is the firmware's
// result: it sets done. Any other access outside the memory sets stray.
`timescale 1ns / 1ps
module picorv32_top (
    input wire clk,
    input wire resetn,
    output wire trap,
    output reg done = 1'b0,
    output reg [31:0] result = 32'd0,
    output reg stray = 1'b0
);
    localparam [31:0] BASE = 32'h80000000, BYTES = 32'h2000, RESULT = 32'h10000000;
    wire mem_valid;
    wire [31:0] mem_addr, mem_wdata, memory_word;
    wire [3:0] mem_wstrb;
    reg mem_ready = 1'b0;

    /* verilator lint_off PINCONNECTEMPTY */ // the core's outputs this design leaves unused
    picorv32 #(.PROGADDR_RESET(BASE), .STACKADDR(BASE + BYTES)) cpu (
        .clk(clk), .resetn(resetn), .trap(trap),
        .mem_valid(mem_valid), .mem_instr(), .mem_ready(mem_ready), .mem_addr(mem_addr),
        .mem_wdata(mem_wdata), .mem_wstrb(mem_wstrb), .mem_rdata(memory_word),
        // No look-ahead interface, no co-processor, no interrupts, no trace.
        .mem_la_read(), .mem_la_write(), .mem_la_addr(), .mem_la_wdata(), .mem_la_wstrb(),
        .pcpi_valid(), .pcpi_insn(), .pcpi_rs1(), .pcpi_rs2(),
        .pcpi_wr(1'b0), .pcpi_rd(32'd0), .pcpi_wait(1'b0), .pcpi_ready(1'b0),
        .irq(32'd0), .eoi(), .trace_valid(), .trace_data()
    );
    /* verilator lint_on PINCONNECTEMPTY */

    // The word arrives one clock after its address: ready follows a request
    // one clock later, once.
    wire request = mem_valid && !mem_ready;
    wire [31:0] offset = mem_addr - BASE;
    wire in_memory = offset < BYTES;
    wire [10:0] word_index = offset[12:2];
    always @(posedge clk) begin
        mem_ready <= request;
        if (request && !in_memory) begin
            if (mem_addr == RESULT && mem_wstrb == 4'b1111) begin
                result <= mem_wdata;
                done <= 1'b1;
            end else begin
                stray <= 1'b1;
            end
        end
    end

    hexloom_memory #(
        .IMAGE("firmware.hex"), .IMAGE_PLUSARG("firmware"), .BASE(BASE), .WORDS(BYTES / 4)
    ) memory (
        .clk(clk),
        .read_address(word_index), .read_data(memory_word),
        .write_bytes(request && in_memory ? mem_wstrb : 4'b0000), .write_address(word_index),
        .write_data(mem_wdata)
    );
endmodule
