-- Runs microwatt, a VHDL POWER core, from a hexloom_memory.vhd of 64-bit
-- little-endian words at 0 that holds its firmware, IMAGE: both of the
-- core's buses share the memory through the core's own arbiter. A store to
-- RESULT (0xC0000000), outside the memory, ends the run with the stored
-- doubleword printed as "result VALUE"; no store within CYCLES clocks
-- fails it.
library ieee;
use ieee.std_logic_1164.all;
use ieee.numeric_std.all;
use std.textio.all;
use work.wishbone_types.all;

entity microwatt_run is
    generic (
        IMAGE : string := "firmware.hex";
        CYCLES : integer := 20000
    );
end entity;

architecture test of microwatt_run is
    constant ADDRESS_BITS : integer := 10; -- 1024 words of 8 bytes
    constant RESULT : wishbone_addr_type := std_ulogic_vector(to_unsigned(16#C0000000# / 8, wishbone_addr_bits));
    signal clk, rst : std_ulogic := '1';
    signal running : boolean := true;
    signal masters_out : wishbone_master_out_vector(0 to 1);
    signal masters_in : wishbone_slave_out_vector(0 to 1);
    signal bus_out : wishbone_master_out;
    signal bus_in : wishbone_slave_out := wishbone_slave_out_init;
    signal write_bytes : std_ulogic_vector(7 downto 0);
    signal read_data : std_ulogic_vector(63 downto 0);

    function hex(value : std_ulogic_vector) return string is
        constant DIGITS : string(1 to 16) := "0123456789abcdef";
        variable text : string(1 to value'length / 4);
    begin
        for i in text'range loop
            text(i) := DIGITS(to_integer(unsigned(value(value'length - 4 * i + 3 downto value'length - 4 * i))) + 1);
        end loop;
        return text;
    end function;
begin
    clk <= not clk after 5 ns when running;

    processor : entity work.core
        generic map (SIM => false, HAS_FPU => false, LOG_LENGTH => 0)
        port map (
            clk => clk, rst => rst, alt_reset => '0',
            wishbone_insn_in => masters_in(0), wishbone_insn_out => masters_out(0),
            wishbone_data_in => masters_in(1), wishbone_data_out => masters_out(1),
            wb_snoop_in => wishbone_master_out_init,
            dmi_addr => (others => '0'), dmi_din => (others => '0'), dmi_dout => open, dmi_req => '0',
            dmi_wr => '0', dmi_ack => open, ext_irq => '0', terminated_out => open);

    arbiter : entity work.wishbone_arbiter
        generic map (NUM_MASTERS => 2)
        port map (clk => clk, rst => rst, wb_masters_in => masters_out, wb_masters_out => masters_in,
                  wb_slave_out => bus_out, wb_slave_in => bus_in);

    -- The memory answers every request one clock after it, a read with the
    -- word at its address: its read latency.
    write_bytes <= bus_out.sel when bus_out.cyc = '1' and bus_out.stb = '1' and bus_out.we = '1' and
                                    unsigned(bus_out.adr(wishbone_addr_bits - 1 downto ADDRESS_BITS)) = 0
                   else (others => '0');
    memory : entity work.hexloom_memory
        generic map (IMAGE => IMAGE, BASE => x"00000000", WORDS => 2 ** ADDRESS_BITS, BYTES_PER_WORD => 8)
        port map (
            clk => clk,
            read_address => bus_out.adr(ADDRESS_BITS - 1 downto 0), read_data => read_data,
            write_bytes => write_bytes, write_address => bus_out.adr(ADDRESS_BITS - 1 downto 0),
            write_data => bus_out.dat);
    bus_in.dat <= read_data;

    process (clk)
        variable cycle : natural := 0;
        variable printed : line;
    begin
        if rising_edge(clk) then
            cycle := cycle + 1;
            if cycle = 10 then
                rst <= '0';
            end if;
            bus_in.ack <= bus_out.cyc and bus_out.stb;
            if bus_out.cyc = '1' and bus_out.stb = '1' and bus_out.we = '1' and bus_out.adr = RESULT then
                write(printed, "result " & hex(bus_out.dat) & " after " & integer'image(cycle) & " clocks");
                writeline(output, printed);
                running <= false;
            end if;
            assert cycle < CYCLES
                report "microwatt_run: no result after " & integer'image(CYCLES) & " clocks" severity failure;
        end if;
    end process;
end architecture;
