-- A stand-in for the part of NEORV32's neorv32_package.vhd that its
-- instruction memory uses: the bus records, with the fields and widths of
-- the release the wiring in doc/vhdl.md was tried with, and the component
-- through which neorv32_top instantiates the memory. NEORV32 itself is in no
-- registry package; analyse this into the library neorv32, as NEORV32's own
-- package is.
library ieee;
use ieee.std_logic_1164.all;

package neorv32_package is
    type bus_req_t is record
        meta : std_ulogic_vector(1 downto 0);
        addr : std_ulogic_vector(31 downto 0);
        data : std_ulogic_vector(31 downto 0);
        ben : std_ulogic_vector(3 downto 0);
        stb : std_ulogic;
        rw : std_ulogic;
        amo : std_ulogic;
        amoop : std_ulogic_vector(3 downto 0);
        fence : std_ulogic;
    end record;

    type bus_rsp_t is record
        data : std_ulogic_vector(31 downto 0);
        ack : std_ulogic;
        err : std_ulogic;
    end record;

    component neorv32_imem
        generic (
            IMEM_SIZE : natural;
            IMEM_INIT : boolean
        );
        port (
            clk_i : in std_ulogic;
            rstn_i : in std_ulogic;
            bus_req_i : in bus_req_t;
            bus_rsp_o : out bus_rsp_t
        );
    end component;
end package;
