`timescale 1ns / 1ps
// Checks hexloom_memory's table of tokens, which its Verilog reader looks a
// blank and two characters up in (in Icarus the blank less " "), against the
// decoding it replaced: a blank " " and two digits, each looked up on its
// own. Every blank before every pair of characters is checked in Verilator;
// Icarus, slower, checks every pair after a " " and every blank before a
// pair of digits, and reads x for any other field by the language's rule
// for an index outside an array.
// Prints "mismatch FIELD ..." for each field decoded otherwise, then
// "checked N fields".
module token_table;
    reg clk = 1'b0;
    /* verilator lint_off UNUSEDSIGNAL */
    wire [31:0] word;
    /* verilator lint_on UNUSEDSIGNAL */
    hexloom_memory #(.IMAGE("/dev/null"), .WORDS(1)) memory (
        .clk(clk), .read_address(1'b0), .read_data(word), .write_bytes(4'b0), .write_address(1'b0),
        .write_data(32'd0));

    // A character's value as a digit, or 16 for any other character.
    function [4:0] digit(input [7:0] c);
        if (c >= "0" && c <= "9")
            digit = {1'b0, c[3:0]};
        else if (c >= "a" && c <= "f" || c >= "A" && c <= "F")
            digit = {1'b0, c[3:0] + 4'd9};
        else
            digit = 5'd16;
    endfunction

    integer field, count;
`ifndef VERILATOR
    integer blank;
`endif
    reg [4:0] high, low;
    reg is_token;
    task check(input [23:0] f);
        begin
            high = digit(f[15:8]);
            low = digit(f[7:0]);
            is_token = f[23:16] == " " && high < 16 && low < 16;
`ifdef VERILATOR
            // The module reads the table only after a blank " ".
            if (f[23:16] == " " && (memory.token_byte[f][8] != is_token ||
                                    is_token && memory.token_byte[f][7:0] != {high[3:0], low[3:0]}))
                $display("mismatch %h %h", f, memory.token_byte[f]);
`else
            if (is_token ? memory.token_byte[f - " " * 24'h10000] !== {high[3:0], low[3:0]} :
                           memory.token_byte[f - " " * 24'h10000] !== 8'hxx)
                $display("mismatch %h %h", f, memory.token_byte[f - " " * 24'h10000]);
`endif
            count = count + 1;
        end
    endtask

    initial begin
        #1;
        count = 0;
`ifdef VERILATOR
        for (field = 0; field < 1 << 24; field = field + 1)
            check(field[23:0]);
`else
        for (field = 0; field < 1 << 16; field = field + 1)
            check({" ", field[15:0]});
        for (field = 0; field < 1 << 16; field = field + 1)
            if (digit(field[15:8]) < 16 && digit(field[7:0]) < 16)
                for (blank = 0; blank < 256; blank = blank + 1)
                    check({blank[7:0], field[15:0]});
`endif
        $display("checked %0d fields", count);
        $finish;
    end
endmodule
