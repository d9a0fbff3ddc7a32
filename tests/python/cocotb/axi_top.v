// The AXI bus between the testbench's cocotbext-axi master and its RAM model
// (axi_ram.py): both drive the signals here, so the design holds none.
`timescale 1ns / 1ps
module axi_top (
    input wire clk, input wire rst,
    input wire [7:0] axi_awid, input wire [31:0] axi_awaddr, input wire [7:0] axi_awlen, input wire [2:0] axi_awsize,
    input wire [1:0] axi_awburst, input wire axi_awlock, input wire [3:0] axi_awcache, input wire [2:0] axi_awprot,
    input wire axi_awvalid, input wire axi_awready,
    input wire [31:0] axi_wdata, input wire [3:0] axi_wstrb, input wire axi_wlast, input wire axi_wvalid,
    input wire axi_wready,
    input wire [7:0] axi_bid, input wire [1:0] axi_bresp, input wire axi_bvalid, input wire axi_bready,
    input wire [7:0] axi_arid, input wire [31:0] axi_araddr, input wire [7:0] axi_arlen, input wire [2:0] axi_arsize,
    input wire [1:0] axi_arburst, input wire axi_arlock, input wire [3:0] axi_arcache, input wire [2:0] axi_arprot,
    input wire axi_arvalid, input wire axi_arready,
    input wire [7:0] axi_rid, input wire [31:0] axi_rdata, input wire [1:0] axi_rresp, input wire axi_rlast,
    input wire axi_rvalid, input wire axi_rready
);
endmodule
